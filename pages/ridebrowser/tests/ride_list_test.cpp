// The ride list, its node frames and the video picker, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "app/framework/testing/recording_message_sink.h"
#include "pages/ridebrowser/ride_list.h"
#include "pages/ridebrowser/ride_profile_strip.h"
#include "pages/ridebrowser/tests/ride_browser_fixture.h"
#include "pages/widgets/range_slider.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/rides/live_state_files.h"
#include "support/text/display_texts.h"

namespace qtn::test {

namespace fs = std::filesystem;

namespace {

class TFakePicker final : public IqtnVideoPicker {
 public:
  TqtnRlvDirEntryPtr PickVideo(TfrmRideList&) override {
    ++fCalls;
    return fAnswer;
  }
  TqtnRlvDirEntryPtr fAnswer;
  int fCalls = 0;
};

struct TSelection {
  TqtnRlvRide* Ride = nullptr;
  std::int32_t PartIndex = -2;
  bool ByDrag = false;
  bool AtStart = false;
  int Calls = 0;
};

}  // namespace

class RideList : public RideBrowserFixture {
 protected:
  void SetUp() override {
    RideBrowserFixture::SetUp();
    fList = std::make_unique<TfrmRideList>(fContext);
    fList->resize(760, 1200);
    fPicker = std::make_shared<TFakePicker>();
    fList->SetVideoPicker(fPicker);
    fList->OnRideSelected = [this](TfrmRideList&, TqtnRlvRide* aRide, std::int32_t aPart, bool aByDrag, bool aAtStart) {
      fSelection = {aRide, aPart, aByDrag, aAtStart, fSelection.Calls + 1};
    };
    fList->Refresh(false);
  }
  void TearDown() override {
    fList.reset();
    RideBrowserFixture::TearDown();
  }

  const TqtnRideTreeNode* RowOf(const std::string& aName) const {
    for (const auto& r : fList->Model().Root().Children)
      if (r->Data.Ride != nullptr && r->Data.Ride->Name() == aName) return r.get();
    return nullptr;
  }
  const TqtnRideTreeNode* PartRow(const std::string& aRide, int aIndex) const {
    const TqtnRideTreeNode* row = RowOf(aRide);
    return row != nullptr && aIndex < static_cast<int>(row->Children.size()) ? row->Children[aIndex].get() : nullptr;
  }
  TqtnRlvDirEntryPtr Entry(const std::string& aName) const {
    std::int32_t index = -1;
    EXPECT_TRUE(fDir->FindEntryByName(aName, index)) << aName;
    return fDir->GetEntry(index);
  }
  int VisibleRootRows() const {
    int n = 0;
    for (const auto& r : fList->Model().Root().Children) n += fList->IsNodeHidden(r.get()) ? 0 : 1;
    return n;
  }
  std::vector<std::string> RootNames() const {
    std::vector<std::string> names;
    for (const auto& r : fList->Model().Root().Children) names.push_back(r->Data.Ride->Name());
    return names;
  }
  // Binds the template of the row's kind to it, as the delegate does.
  template <class TFrame>
  TFrame* Bound(const TqtnRideTreeNode* aNode) {
    auto* frame = dynamic_cast<TFrame*>(fList->TemplateFor(aNode->Data.Kind));
    frame->AttachNode(aNode, fList.get());
    frame->SetEditing(false);
    return frame;
  }

  std::unique_ptr<TfrmRideList> fList;
  std::shared_ptr<TFakePicker> fPicker;
  TSelection fSelection;
  std::shared_ptr<TqtnRecordingMessageSink> fSink = std::make_shared<TqtnRecordingMessageSink>();
  TqtnScopedMessageSink fScopedSink{fSink};
};

// --- drawing -----------------------------------------------------------------

TEST_F(RideList, GrabShowsEachRowKindWithItsLampsAtTheirPlaces) {
  // Rows in view: a catalogue ride (local), a catalogue ride (streamed), a user
  // ride (local), a user ride (streamed), a user ride with a missing video.
  const std::vector<std::pair<std::string, QColor>> rows = {
      {"0101_Flat", QColor(Qt::green)},  {"0103_Climb", QColor(Qt::yellow)}, {"Local One", QColor(Qt::cyan)},
      {"Streamed", QColor(128, 128, 0)}, {"Missing", QColor(Qt::cyan)}};
  const fs::path keep;
  for (std::int32_t i = 0; i < fDir->RideCount(); ++i) {
    const std::string name = fDir->GetRide(i).Name();
    bool wanted = false;
    for (const auto& r : rows) wanted |= r.first == name;
    if (!wanted) fList->SetNodeHidden(RowOf(name), true);
  }
  fList->show();
  const QImage image = fList->grab().toImage();
  ASSERT_FALSE(image.isNull());
  for (const auto& [name, colour] : rows) {
    const TqtnRideTreeNode* node = RowOf(name);
    ASSERT_NE(node, nullptr) << name;
    const QRect rect = fList->View()->visualRect(fList->Model().IndexOf(node));
    ASSERT_TRUE(rect.isValid()) << name;
    auto* frame = Bound<TfrmRideNodeRide>(node);
    frame->resize(fList->RowWidth(0), TfrmRideNodeProto::cHeight);
    qtnActivateLayouts(frame);
    auto at = [&](QWidget* aWidget) {
      const QPoint inRow = aWidget->mapTo(frame, aWidget->rect().center());
      return fList->View()->viewport()->mapTo(fList.get(), rect.topLeft() + QPoint(2, 2) + inRow);
    };
    EXPECT_EQ(image.pixelColor(at(frame->shpRideType)), colour) << name;
    const bool missing = name == "Missing";
    EXPECT_EQ(image.pixelColor(at(frame->shpPlayState)), missing ? QColor(Qt::red) : QColor(Qt::green)) << name;
    EXPECT_EQ(frame->pnlTopControls->text(), missing ? "Video missing" : "Video Ok") << name;
    // The profile strip draws the bound ride, with its parts strip.
    ASSERT_NE(frame->fProfile, nullptr);
    EXPECT_EQ(frame->fProfile->Bars()->Ride(), node->Data.Ride);
    EXPECT_EQ(frame->fProfile->Parts()->Ride(), node->Data.Ride);
  }
  fList->ClearTree();
  auto* ride = dynamic_cast<TfrmRideNodeRide*>(fList->TemplateFor(qtnRideNodeRide));
  EXPECT_EQ(ride->fProfile->Bars()->Ride(), nullptr);  // cleared rows leave no binding
  fList->hide();
}

TEST_F(RideList, CaptionAndDistanceTextsInBothUnits) {
  TqtnRlvRide* ride = RideNamed("Local One");
  const auto& a = ride->Analysis();
  for (const bool metric : {true, false}) {
    fMetric = metric;
    auto* frame = Bound<TfrmRideNodeRide>(RowOf("Local One"));
    EXPECT_EQ(frame->pnlVideoCaption->FullText().toStdString(), " " + ride->SkuText() + "-Local One LOCAL MEDIA ");
    const std::string expected = " | Cat: IV | Dist: " + std::string(metric ? "  3.00km" : "  1.86mi") +
                                 " | Alt.Gain: " + std::string(metric ? "0m" : "0f") + "/" +
                                 qtnDistanceToText(a.ClimbingDistance, !metric) + "/" +
                                 qtnGradeToText(a.MeanClimbingGrade) + " | Difficulty: " +
                                 std::to_string(a.DifficultyPoints);
    EXPECT_EQ(frame->pnlDistance->FullText().toStdString(), expected);
    EXPECT_TRUE(frame->cbAsWorkout->isVisibleTo(frame));
  }
  fMetric = false;
  auto* frame = Bound<TfrmRideNodeRide>(RowOf("0104_Steep"));
  EXPECT_EQ(frame->pnlVideoCaption->FullText(), " 0104-The Wall LOCAL MEDIA");
  EXPECT_TRUE(frame->pnlDistance->FullText().startsWith(" | Cat: II | Dist:   7.44mi | Alt.Gain: "));
  EXPECT_TRUE(frame->pnlDistance->FullText().contains("f/"));
  EXPECT_EQ(Bound<TfrmRideNodeRide>(RowOf("0105_Alpine"))->pnlVideoCaption->FullText(), " 0105-Alpine Giant STREAM MEDIA");
  EXPECT_TRUE(Bound<TfrmRideNodeRide>(RowOf("0105_Alpine"))->pnlDistance->FullText().startsWith(" | Cat: I |"));
  EXPECT_TRUE(Bound<TfrmRideNodeRide>(RowOf("0103_Climb"))->pnlDistance->FullText().startsWith(" | Cat: III |"));
}

TEST_F(RideList, SharedTemplatesSetEveryVisibilityBothWays) {
  auto* ride = Bound<TfrmRideNodeRide>(RowOf("0101_Flat"));
  EXPECT_TRUE(ride->pnlRiderCount->isVisibleTo(ride));
  EXPECT_FALSE(ride->cbAsWorkout->isVisibleTo(ride));
  Bound<TfrmRideNodeRide>(RowOf("Local One"));
  EXPECT_FALSE(ride->pnlRiderCount->isVisibleTo(ride));  // user rides show no rider count
  EXPECT_TRUE(ride->cbAsWorkout->isVisibleTo(ride));
  EXPECT_FALSE(ride->spbChange->isVisibleTo(ride));  // a template never shows "Edit"

  // A missing-video part, then a found one.
  fList->Expand(RowOf("Broken Part"), true);
  auto* part = Bound<TfrmRideNodeRidePart>(PartRow("Broken Part", 0));
  EXPECT_EQ(part->pnlTopControls->text(), "Video missing");
  EXPECT_EQ(qtnLampColor(part->shpPlayState), QColor(Qt::red));
  EXPECT_FALSE(part->pnlStatus->isVisibleTo(part));
  Bound<TfrmRideNodeRidePart>(PartRow("Broken Part", 1));
  EXPECT_EQ(part->pnlTopControls->text(), "Video Ok");
  EXPECT_EQ(qtnLampColor(part->shpPlayState), QColor(Qt::green));
  EXPECT_TRUE(part->pnlStatus->isVisibleTo(part));
  EXPECT_EQ(part->pnlVideoCaption->FullText(), "0104_Steep");
  EXPECT_EQ(part->spbStart->text(), "0m");
  EXPECT_EQ(part->spbStop->text(), "2000m");
}

TEST_F(RideList, RiderCountsFromThePeerStateSummedOverParts) {
  auto* frame = Bound<TfrmRideNodeRide>(RowOf("GT01_Tour"));
  EXPECT_EQ(frame->pnlRiderCount->text(), "Riders: 0");
  EXPECT_FALSE(frame->pnlRiderCount->font().bold());
  EXPECT_EQ(frame->pnlRiderCount->palette().color(QPalette::WindowText), QColor(Qt::gray));
  AddRiders("0101_Flat", 2, 100);
  AddRiders("0103_Climb", 1, 200);
  frame = Bound<TfrmRideNodeRide>(RowOf("GT01_Tour"));
  EXPECT_EQ(frame->pnlRiderCount->text(), "Riders: 3");
  EXPECT_TRUE(frame->pnlRiderCount->font().bold());
  EXPECT_EQ(frame->pnlRiderCount->palette().color(QPalette::WindowText), QColor(Qt::green));
  // Stale riders leave with the clock.
  fClock.AdvanceSeconds(6);
  {
    auto guard = fPeers->Guard();
    fPeers->RemoveStale(fPeers->NowMs());
  }
  EXPECT_EQ(Bound<TfrmRideNodeRide>(RowOf("GT01_Tour"))->pnlRiderCount->text(), "Riders: 0");
  fList->RefreshRiderCounts();  // only repaints
}

// --- editing -----------------------------------------------------------------

TEST_F(RideList, WhichRowsGetAnEditor) {
  struct TCase {
    const char* Ride;
    int Part;  // -1 the ride row
    bool Editor;
  };
  fList->Expand(RowOf("Local One"), true);
  for (const TCase& c : {TCase{"0101_Flat", -1, false}, TCase{"GT01_Tour", -1, false}, TCase{"Local One", -1, true},
                         TCase{"Local One", 0, true}, TCase{"Missing", -1, true}}) {
    const TqtnRideTreeNode* node = c.Part < 0 ? RowOf(c.Ride) : PartRow(c.Ride, c.Part);
    fList->FocusNode(node);
    EXPECT_EQ(fList->Editor() != nullptr, c.Editor) << c.Ride << " " << c.Part;
    if (c.Editor) {
      EXPECT_EQ(fList->Editor()->Node(), node);
    }
  }
  // The parts of catalogue rides are never shown, so never edited.
  EXPECT_EQ(fList->Model().rowCount(fList->Model().IndexOf(RowOf("GT01_Tour"))), 0);
  EXPECT_FALSE(fList->PrepareEdit(RowOf("GT01_Tour")->Children[0].get()));
  // A video row is turned away before anything reads it as a ride.
  TqtnRideTreeNode entryRow;
  entryRow.Data = TqtnRideTreeNodeData::OfEntry(Entry("0101_Flat"));
  EXPECT_FALSE(fList->PrepareEdit(&entryRow));
}

TEST_F(RideList, RenameWithOkAndCancel) {
  fList->FocusNode(RowOf("Local One"));
  auto* editor = dynamic_cast<TfrmRideNodeRide*>(fList->Editor());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->spbChange->isVisibleTo(editor));
  EXPECT_EQ(editor->spbChange->text(), "Edit");
  editor->spbChange->click();
  EXPECT_FALSE(editor->pnlTop->isVisibleTo(editor));
  EXPECT_TRUE(editor->pnlTopEdit->isVisibleTo(editor));
  editor->edName->setText("Renamed");
  editor->spbCancel->click();
  EXPECT_EQ(RideNamed("Local One")->Name(), "Local One");
  EXPECT_EQ(editor->edName->text(), "Local One");
  EXPECT_TRUE(editor->pnlTop->isVisibleTo(editor));

  editor->spbChange->click();
  editor->edName->setText("Renamed");
  editor->spbOk->click();
  ASSERT_NE(RideNamed("Renamed"), nullptr);
  EXPECT_TRUE(fDir->UserRidesModified());
  EXPECT_TRUE(fList->spbSave->isEnabled());
  EXPECT_TRUE(fSink->Texts().empty());
}

// A name longer than a name box holds (32,767 characters) is shown cut
// and kept whole: the live frame of its row leaves it as it is unless the
// rider changes the name.
TEST_F(RideList, ANameLongerThanTheNameBoxHoldsIsKeptWhole) {
  const std::string name = "Long " + std::string(40000, 'n');
  RideNamed("Local One")->SetName(name);
  fList->Refresh(false);
  const TqtnRideTreeNode* row = RowOf(name);
  ASSERT_NE(row, nullptr);
  fList->FocusNode(row);
  auto* editor = dynamic_cast<TfrmRideNodeRide*>(fList->Editor());
  ASSERT_NE(editor, nullptr);
  EXPECT_LT(editor->pnlVideoCaption->FullText().size(), 120);
  EXPECT_TRUE(fList->EndEdit());
  EXPECT_EQ(RideNamed(name) != nullptr ? RideNamed(name)->Name().size() : 0u, name.size());

  // A rename by the rider is a rename.
  fList->FocusNode(RowOf(name));
  editor = dynamic_cast<TfrmRideNodeRide*>(fList->Editor());
  ASSERT_NE(editor, nullptr);
  editor->spbChange->click();
  editor->edName->setText("Short again");
  editor->spbOk->click();
  EXPECT_NE(RideNamed("Short again"), nullptr);
}

TEST_F(RideList, RenameToANameAnotherRideUsesIsRefusedInTheNameBox) {
  fList->FocusNode(RowOf("Local One"));
  auto* editor = dynamic_cast<TfrmRideNodeRide*>(fList->Editor());
  ASSERT_NE(editor, nullptr);
  editor->spbChange->click();
  editor->edName->setText("Streamed");
  editor->spbOk->click();  // Ok applies directly
  EXPECT_TRUE(editor->pnlTopEdit->isVisibleTo(editor));
  EXPECT_TRUE(editor->lblNameRefused->isVisibleTo(editor));
  EXPECT_TRUE(editor->lblNameRefused->FullText().contains("Streamed"));
  EXPECT_EQ(RideNamed("Local One")->Name(), "Local One");
  editor->edName->setText("0101_Flat");
  // Moving the focus away ends the edit, which fails: the editor and focus stay.
  fList->FocusNode(RowOf("Streamed"));
  EXPECT_EQ(fList->Editor(), editor);
  EXPECT_EQ(fList->FocusedNode(), RowOf("Local One"));
  EXPECT_FALSE(fList->EndEdit());
  EXPECT_TRUE(fSink->Texts().empty());
  // A name that differs from another ride's only where a file name could
  // not hold it has a ride-state file of its own.
  editor->edName->setText("0101/Flat");
  EXPECT_TRUE(fList->EndEdit());
  EXPECT_EQ(fList->Editor(), nullptr);
  EXPECT_NE(RideNamed("0101/Flat"), nullptr);
  EXPECT_NE(RideNamed("0101_Flat"), nullptr);
}

// A name the rides file lists twice: its two rows keep their live files
// apart, and a rename to that name, or to what names the second row's file,
// is refused as taken.
TEST_F(RideList, ARenameIsRefusedTheFileOfEitherRowOfADoubledName) {
  std::string rides = ReadText(fVideo / qtnRlvUserRidesName);
  const std::size_t from = rides.find("    <RIDE RIDE_NAME=\"Streamed\"");
  const std::size_t to = rides.find("</RIDE>", from) + 8;
  rides.insert(to, rides.substr(from, to - from));
  WriteText(fVideo / qtnRlvUserRidesName, rides);
  fDir->Reload();
  fList->Refresh(false);
  std::vector<const TqtnRlvRide*> streamed;
  for (std::int32_t i = 0; i < fDir->RideCount(); ++i)
    if (fDir->GetRide(i).Name() == "Streamed") streamed.push_back(&fDir->GetRide(i));
  ASSERT_EQ(streamed.size(), 2u);
  EXPECT_NE(streamed[0]->LiveStateFile("f"), streamed[1]->LiveStateFile("f"));
  const TqtnRlvRide& local = *RideNamed("Local One");
  EXPECT_NE(fList->RideNameRefusal(local, "Streamed"), "");
  EXPECT_NE(fList->RideNameRefusal(local, streamed[1]->LiveStateKey()), "");
  EXPECT_EQ(fList->RideNameRefusal(local, "Streamed again"), "");
}

TEST_F(RideList, GpsOffMarksTheUserRidesModifiedAtOnce) {
  fList->FocusNode(RowOf("Local One"));
  auto* editor = dynamic_cast<TfrmRideNodeRide*>(fList->Editor());
  ASSERT_NE(editor, nullptr);
  EXPECT_FALSE(fDir->UserRidesModified());
  editor->cbAsWorkout->click();
  EXPECT_TRUE(RideNamed("Local One")->GpsOff());
  EXPECT_TRUE(fDir->UserRidesModified());
  EXPECT_TRUE(fList->SaveAllowed());
}

TEST_F(RideList, SelectionPutsTheRideWhereTheRowSays) {
  fList->FocusNode(RowOf("Broken Part"));
  EXPECT_EQ(fSelection.Ride, RideNamed("Broken Part"));
  EXPECT_EQ(fSelection.PartIndex, -1);
  EXPECT_FALSE(fSelection.ByDrag);
  EXPECT_FALSE(fSelection.AtStart);
  fList->FocusNode(RowOf("Local One"));
  EXPECT_FLOAT_EQ(RideNamed("Local One")->Position(), 0.1f);
  fList->Expand(RowOf("Broken Part"), true);
  fList->FocusNode(PartRow("Broken Part", 1));
  TqtnRlvRide* ride = RideNamed("Broken Part");
  EXPECT_EQ(fSelection.Ride, ride);
  EXPECT_EQ(fSelection.PartIndex, 1);
  EXPECT_FALSE(fSelection.ByDrag);
  EXPECT_TRUE(fSelection.AtStart);
}

// --- part frame ---------------------------------------------------------------

TEST_F(RideList, PartFrameStepRange) {
  fList->Expand(RowOf("Local One"), true);
  fList->FocusNode(PartRow("Local One", 0));
  auto* frame = dynamic_cast<TfrmRideNodeRidePart*>(fList->Editor());
  ASSERT_NE(frame, nullptr);
  TqtnRlvRidePart_1& part = RideNamed("Local One")->GetPart(0);
  const float length = part.RouteData().Length();
  struct TCase {
    float Start, Stop;
    int Kind;
    float WantStart, WantStop;
    bool FocusStart;
  };
  const TCase cases[] = {
      {1000, 1000, 0, 1001, 1001, true},         // start up from start = stop pushes the stop
      {1000, 2000, 0, 1001, 2000, true},         // up 1 m
      {1000, 2000, 1, 990, 2000, true},          // down 10 m
      {0, 2000, 1, 0, 2000, true},               // 0 holds
      {1000, 2000, 2, 1000, 2001, false},        // stop up 1 m
      {1000, length, 2, 1000, length, false},    // the video length holds
      {1000, 1005, 3, 995, 995, false},          // stop down below the start pulls it
      {1000, 2000, 3, 1000, 1990, false},        // down 10 m
  };
  for (const TCase& c : cases) {
    part.SetRange(c.Start, c.Stop);
    fSelection = {};
    frame->StepRange(c.Kind);
    EXPECT_FLOAT_EQ(part.Start(), c.WantStart) << c.Kind << " " << c.Start;
    EXPECT_FLOAT_EQ(part.Stop(), c.WantStop) << c.Kind << " " << c.Stop;
    EXPECT_EQ(frame->FocusStart(), c.FocusStart);
    EXPECT_EQ(fSelection.Calls, 1);
    EXPECT_FALSE(fSelection.ByDrag);
    EXPECT_EQ(fSelection.AtStart, c.FocusStart);
    EXPECT_EQ(fSelection.PartIndex, 0);
    EXPECT_EQ(frame->spbStart->text().toStdString(), std::to_string(static_cast<int>(std::trunc(c.WantStart))) + "m");
  }
  EXPECT_TRUE(fDir->UserRidesModified());
}

TEST_F(RideList, SliderPositionsRoundHalfToEven) {
  EXPECT_EQ(TfrmRideNodeRidePart::SliderPosition(0.25f, 1000), 2);   // 2.5 -> 2
  EXPECT_EQ(TfrmRideNodeRidePart::SliderPosition(0.75f, 1000), 8);   // 7.5 -> 8
  EXPECT_EQ(TfrmRideNodeRidePart::SliderPosition(1.25f, 1000), 12);  // 12.5 -> 12
  EXPECT_EQ(TfrmRideNodeRidePart::SliderPosition(1000, 1000), 10000);
  EXPECT_EQ(TfrmRideNodeRidePart::SliderPosition(10, 0), 0);
}

TEST_F(RideList, DraggingTheSliderReportsByDrag) {
  fList->Expand(RowOf("Local One"), true);
  fList->FocusNode(PartRow("Local One", 0));
  auto* frame = dynamic_cast<TfrmRideNodeRidePart*>(fList->Editor());
  ASSERT_NE(frame, nullptr);
  TqtnRlvRidePart_1& part = RideNamed("Local One")->GetPart(0);
  const float length = part.RouteData().Length();
  fSelection = {};
  frame->vpRangeSlider1->SetMinPosition(2000);
  EXPECT_EQ(fSelection.Calls, 1);
  EXPECT_TRUE(fSelection.ByDrag);
  EXPECT_TRUE(fSelection.AtStart);
  EXPECT_NEAR(part.Start(), length * 0.2f, 0.01);
  EXPECT_TRUE(frame->Dragging());
  EXPECT_NEAR(RideNamed("Local One")->Position(), part.GetRideStartDistance(), 0.01);
  frame->vpRangeSlider1->SetMaxPosition(5000);
  EXPECT_TRUE(fSelection.ByDrag);
  EXPECT_FALSE(fSelection.AtStart);
  EXPECT_NEAR(part.Stop(), length * 0.5f, 0.01);
  EXPECT_FALSE(frame->FocusStart());
}

// --- toolbar ------------------------------------------------------------------

TEST_F(RideList, ToolbarTable) {
  fList->Expand(RowOf("Local One"), true);
  fList->Expand(RowOf("GT01_Tour"), true);
  struct TCase {
    const char* Name;
    const char* Ride;  // null: no focus
    int Part;          // -1: the ride row
    bool Add, Insert, Delete;
    const char* AddCaption;
  };
  const TCase cases[] = {
      {"no focus", nullptr, -1, true, false, false, "New ride"},
      {"single video", "0101_Flat", -1, true, false, false, "New ride"},
      {"grand tour", "GT01_Tour", -1, true, false, true, "New ride"},
      {"user ride", "Local One", -1, true, false, true, "New ride"},
      {"user part", "Local One", 0, true, true, true, "Add video"},
  };
  for (const TCase& c : cases) {
    if (c.Ride == nullptr) {
      fList->Refresh(false);
      fList->Expand(RowOf("Local One"), true);
    } else {
      fList->FocusNode(c.Part < 0 ? RowOf(c.Ride) : PartRow(c.Ride, c.Part));
    }
    EXPECT_EQ(fList->AddAllowed(), c.Add) << c.Name;
    EXPECT_EQ(fList->spbAdd->isEnabled(), c.Add) << c.Name;
    EXPECT_EQ(fList->InsertAllowed(), c.Insert) << c.Name;
    EXPECT_EQ(fList->DeleteAllowed(), c.Delete) << c.Name;
    EXPECT_EQ(fList->spbAdd->text().toStdString(), c.AddCaption) << c.Name;
    EXPECT_FALSE(fList->SaveAllowed()) << c.Name;
    EXPECT_FALSE(fList->RevertAllowed()) << c.Name;
  }
  // A part of a catalogue ride: Add is refused and its caption left alone.
  fList->SetFocusData(RowOf("GT01_Tour")->Children[0].get());
  EXPECT_FALSE(fList->AddAllowed());
  EXPECT_FALSE(fList->InsertAllowed());
  EXPECT_TRUE(fList->DeleteAllowed());
  EXPECT_EQ(fList->spbAdd->text(), "Add video");

  // Save and Revert follow the modified flag.
  fDir->SetUserRidesModified(true);
  fList->UpdateButtonStates();
  EXPECT_TRUE(fList->SaveAllowed());
  EXPECT_TRUE(fList->RevertAllowed());

  // The editing buttons show only after "CREATE / EDIT CUSTOM RIDES".
  fList->Refresh(false);
  EXPECT_FALSE(fList->spbAdd->isVisibleTo(fList.get()));
  EXPECT_TRUE(fList->spbEditCustomRides->isEnabled());
  fList->spbEditCustomRides->click();
  EXPECT_TRUE(fList->spbAdd->isVisibleTo(fList.get()));
  EXPECT_FALSE(fList->spbEditCustomRides->isVisibleTo(fList.get()));
  EXPECT_FALSE(fList->spbRevert->isVisibleTo(fList.get()));
}

TEST_F(RideList, ToolbarWithoutLocalVideosAndOnAnEmptyFilteredList) {
  // A catalogue without local videos (every video retired, none in the
  // video folder): neither Add nor Insert.
  const fs::path data = fScratch->Path() / "def2";
  const fs::path video = fScratch->Path() / "video2";
  fs::create_directories(data);
  fs::create_directories(video);
  fs::copy_file(fData / "0101_Flat.qtnd", data / "0101_Flat.qtnd");
  WriteText(data / qtnRlvLocalCatalogueName,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RIDES><VER>3</VER><VIDEO_LIST>"
            "<VIDEO VIDEO_NAME=\"0101_Flat\"><COUNTRY>FR</COUNTRY><STATUS>retired</STATUS></VIDEO></VIDEO_LIST>"
            "<RIDES_LIST><RIDE RIDE_NAME=\"R1_Cat\"><PARTS_LIST><PART PART_NAME=\"0101_Flat\" PART_START=\"0\"/>"
            "</PARTS_LIST></RIDE></RIDES_LIST></RIDES>");
  TqtnRlvDir bare;
  bare.SetStreamingBase("https://example.test/");
  bare.SetDataFolder(data);
  bare.SetVideoFolder(video);
  ASSERT_EQ(bare.LocalEntryCount(), 0);
  TqtnRideBrowserContext context = fContext;
  context.Dir = &bare;
  TfrmRideList list(context);
  list.Refresh(false);
  EXPECT_FALSE(list.AddAllowed());
  if (!list.Model().Root().Children.empty()) {
    list.FocusNode(list.Model().Root().Children.front().get());
    EXPECT_FALSE(list.AddAllowed());
    EXPECT_FALSE(list.InsertAllowed());
  }

  // An empty filtered list, with local videos: no Add, no editing button.
  TqtnRlvRideFilterRec filter;
  filter.SetSearchText("no ride has this text");
  fDir->ApplyFilter(filter);
  fList->Refresh(false);
  EXPECT_TRUE(fList->Model().Root().Children.empty());
  EXPECT_GT(fDir->LocalEntryCount(), 0);
  EXPECT_FALSE(fList->AddAllowed());
  EXPECT_FALSE(fList->spbEditCustomRides->isEnabled());
  EXPECT_EQ(qtnLampColor(fList->shpFilterAdvanced), QColor(Qt::green));
}

// --- list editing end to end ----------------------------------------------------

TEST_F(RideList, NewRidesAreNamedAndSkipTakenNames) {
  // "Ride_0001" is taken by a ride-state file left by a deleted ride,
  // "Ride_0002" by a ride the filter hides.
  std::ofstream(TqtnRideLog::LiveFilePath(fRideState, "Ride_0001")) << "x";
  RideNamed("Streamed")->SetName("Ride_0002");
  TqtnRlvRideFilterRec filter;
  filter.SetSearchText("Local");
  fDir->ApplyFilter(filter);
  fList->Refresh(false);
  fPicker->fAnswer = Entry("0102_Rolling");
  fList->AddClicked();
  EXPECT_NE(RideNamed("Ride_0000"), nullptr);
  EXPECT_EQ(fList->FocusedNode()->Data.Kind, qtnRideNodePart);
  EXPECT_EQ(VisibleRootRows(), 1);  // only the new ride is shown
  ASSERT_NE(fList->Editor(), nullptr);
  fList->SetFocusData(nullptr);
  fList->AddClicked();
  EXPECT_NE(RideNamed("Ride_0003"), nullptr);
  EXPECT_EQ(fList->NewRideCounter(), 4);
  EXPECT_EQ(fPicker->fCalls, 2);
  // A cancelled picker adds nothing.
  const std::int32_t rides = fDir->RideCount();
  fPicker->fAnswer = nullptr;
  fList->AddClicked();
  fList->InsertClicked();
  EXPECT_EQ(fDir->RideCount(), rides);
}

TEST_F(RideList, AddInsertAndDeleteParts) {
  fList->Expand(RowOf("Local One"), true);
  fList->FocusNode(PartRow("Local One", 0));
  TqtnRlvRide* ride = RideNamed("Local One");
  fPicker->fAnswer = Entry("0104_Steep");
  fList->AddClicked();
  ASSERT_EQ(ride->PartCount(), 2);
  EXPECT_EQ(ride->GetPart(1).Entry().Name(), "0104_Steep");
  EXPECT_EQ(fList->FocusedNode(), PartRow("Local One", 1));
  EXPECT_EQ(VisibleRootRows(), 1);
  EXPECT_EQ(fSelection.PartIndex, 1);

  fPicker->fAnswer = Entry("0102_Rolling");
  fList->InsertClicked();
  ASSERT_EQ(ride->PartCount(), 3);
  EXPECT_EQ(ride->GetPart(1).Entry().Name(), "0102_Rolling");
  EXPECT_EQ(PartRow("Local One", 1)->Data.Part, &ride->GetPart(1));
  EXPECT_EQ(PartRow("Local One", 2)->Data.Part, &ride->GetPart(2));
  EXPECT_EQ(fList->FocusedNode(), PartRow("Local One", 1));

  fList->DeleteClicked();
  ASSERT_EQ(ride->PartCount(), 2);
  EXPECT_EQ(ride->GetPart(1).Entry().Name(), "0104_Steep");
  EXPECT_EQ(RowOf("Local One")->Children.size(), 2u);
  EXPECT_EQ(VisibleRootRows(), 1);
  EXPECT_TRUE(fDir->UserRidesModified());
}

TEST_F(RideList, DeletingTheOnlyPartDeletesTheRideAndShowsEveryRow) {
  fList->Expand(RowOf("Streamed"), true);
  fList->FocusNode(PartRow("Streamed", 0));
  const std::size_t rows = fList->Model().Root().Children.size();
  fList->IsolateFocusedRide();
  EXPECT_EQ(VisibleRootRows(), 1);
  fList->DeleteClicked();
  EXPECT_EQ(RideNamed("Streamed"), nullptr);
  EXPECT_EQ(fList->Model().Root().Children.size(), rows - 1);
  EXPECT_EQ(VisibleRootRows(), static_cast<int>(rows - 1));
  EXPECT_EQ(fList->FocusedNode(), nullptr);
  // A whole user ride's deletion is a change Save keeps.
  EXPECT_TRUE(fDir->UserRidesModified());
  EXPECT_TRUE(fList->spbSave->isEnabled());
  fList->show();
  fList->grab();
  fList->hide();
}

TEST_F(RideList, SaveWritesTheRidersFileAndAFreshListShowsIt) {
  fList->FocusNode(RowOf("Missing"));
  fList->DeleteClicked();
  fList->Expand(RowOf("Local One"), true);
  fList->FocusNode(PartRow("Local One", 0));
  dynamic_cast<TfrmRideNodeRidePart*>(fList->Editor())->StepRange(0);
  fList->SaveClicked();
  EXPECT_FALSE(fDir->UserRidesModified());
  const std::string text = ReadText(fVideo / qtnRlvUserRidesName);
  EXPECT_EQ(text.find("\"Missing\""), std::string::npos);
  EXPECT_NE(text.find("PART_START=\"1"), std::string::npos) << text;

  TqtnRlvDir again;
  again.SetStreamingBase("https://example.test/");
  again.SetDataFolder(fData);
  again.SetVideoFolder(fVideo);
  TqtnRideBrowserContext context = fContext;
  context.Dir = &again;
  TfrmRideList fresh(context);
  fresh.Refresh(false);
  bool missing = false, local = false;
  for (const auto& r : fresh.Model().Root().Children) {
    missing |= r->Data.Ride->Name() == "Missing";
    if (r->Data.Ride->Name() == "Local One") local = r->Data.Ride->GetPart(0).Start() == 1.0f;
  }
  EXPECT_FALSE(missing);
  EXPECT_TRUE(local);
}

// Two alike rows of one name in the rider's rides file, each with its own
// unfinished ride (the live files of the rider's ride_state folder).
class RideListMovingSave : public RideList {
 protected:
  using S = TqtnLiveStateSaveStep;

  // The fixture's rides file with the two rows added.
  std::string WithTwoAlikeRows() const {
    const std::string row = R"(  <RIDE RIDE_NAME="Dup"><PARTS_LIST><PART PART_NAME="0101_Flat" PART_START="0" )"
                            R"(PART_STOP="2500" /></PARTS_LIST></RIDE>)" "\n";
    std::string rides = ReadText(RidesFile());
    return rides.insert(rides.find("  </RIDES_LIST>"), row + row);
  }
  fs::path RidesFile() const { return fVideo / qtnRlvUserRidesName; }
  // The rows of the name, as the list shows them.
  std::vector<const TqtnRideTreeNode*> DupRows() const {
    std::vector<const TqtnRideTreeNode*> rows;
    for (const auto& r : fList->Model().Root().Children)
      if (r->Data.Ride != nullptr && r->Data.Ride->Name() == "Dup") rows.push_back(r.get());
    return rows;
  }
  // A fresh start of the row (where the ride screen starts it), left
  // unfinished after aCount points.
  void RideAfresh(const TqtnRlvRide& aRow, int aCount) {
    TqtnRideLogDef definition;
    definition.SetParts(aRow.GetLogDefParts());
    TqtnRideLog log;
    log.CreateFile(TqtnLiveStateFiles::ChooseFor(aRow, fRideState).Start, aRow.StartOffset(), definition);
    for (int i = 0; i < aCount; ++i) {
      TqtnRideLogPoint& point = log.AddPoint();
      point.Elapsed = 1;
      point.Distance = 5;
      log.CommitPoint();
    }
    log.CloseFile();
  }
  // The points of the unfinished ride each row is offered (0: none).
  std::vector<int> OfferedToRows() const {
    std::vector<int> offered;
    for (const TqtnRideTreeNode* row : DupRows()) {
      const fs::path file = TqtnLiveStateFiles::ChooseFor(*row->Data.Ride, fRideState).Resume;
      TqtnRideLog log;
      offered.push_back(!file.empty() && log.CheckFile(file) && log.Resume(file) ? log.PointCount() : 0);
      log.CloseFile();
    }
    return offered;
  }
  // The points of every unfinished ride in the folder, wherever it is,
  // sorted (-1: a file that is not a ride's): no ride is lost.
  std::vector<int> RidesOnDisk() const {
    std::vector<int> points;
    std::vector<fs::path> files;
    for (const fs::path& folder : {fRideState, fRideState / TqtnLiveStateSave::SetAsideFolderName}) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
    }
    for (const fs::path& file : files) {
      if (file.filename() == TqtnLiveStateSave::JournalName || file.filename() == TqtnLiveStateFiles::StampName ||
          fs::is_directory(file))
        continue;
      TqtnRideLog log;
      points.push_back(log.CheckFile(file) && log.Resume(file) ? log.PointCount() : -1);
      log.CloseFile();
    }
    std::sort(points.begin(), points.end());
    return points;
  }
  // The files of the folder that are no ride's live file (parked ones, the
  // journal of moves; not the folder of the rides set aside, nor the
  // folder's stamp).
  int KeptAside() const {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(fRideState))
      n += entry.path().extension() != ".ride_state" &&
           entry.path().filename() != TqtnLiveStateSave::SetAsideFolderName &&
           entry.path().filename() != TqtnLiveStateFiles::StampName;
    return n;
  }
};

// The first of the two rows deleted and the rides saved with the Save
// button, which moves the second row's ride to the file of the name (and
// the first's out of its way), while one move fails. After the rides file
// is written, the rides are saved: the list shows them at once, nothing
// to save, and one message names the ride kept aside until the next
// reading. Before it, nothing is saved: the list stays as the rider left
// it (the row deleted, Save on) and one message says so; the rides file is
// as it was. Either way each row is offered its own ride, at once and
// after a fresh reading, and no ride is lost.
TEST_F(RideListMovingSave, AMoveThatFailsIsToldOnceAndEachRowKeepsItsOwnRide) {
  struct TCase {
    const char* Title;
    S Step;
    int Nth;  // the step's call that fails
    bool Saved;
    const char* Said;
  };
  const TCase cases[] = {
      {"a file placed after the rides file is written", S::Place, 1, true,
       "the rides are saved, but not every unfinished ride is with its ride yet"},
      {"the second file parked before it", S::Park, 2, false, "the rides are not saved"},
  };
  const std::string original = WithTwoAlikeRows();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    WriteText(RidesFile(), original);
    fs::remove_all(fRideState);
    fs::create_directories(fRideState);
    fList->Refresh(true);
    ASSERT_EQ(DupRows().size(), 2u);
    RideAfresh(*DupRows()[0]->Data.Ride, 40);
    RideAfresh(*DupRows()[1]->Data.Ride, 25);
    ASSERT_EQ(OfferedToRows(), (std::vector<int>{40, 25}));
    fSink->fMessages.clear();

    fList->spbEditCustomRides->click();
    fList->FocusNode(DupRows()[0]);
    fList->spbDelete->click();
    int calls = 0;
    fDir->SetLiveStateSaveObserver([&](S aStep, const fs::path&) {
      if (aStep == c.Step && ++calls == c.Nth) throw std::runtime_error("injected failure");
    });
    ASSERT_TRUE(fList->spbSave->isEnabled());
    fList->spbSave->click();
    fDir->SetLiveStateSaveObserver({});

    ASSERT_EQ(fSink->fMessages.size(), 1u);
    const std::string said = fSink->fMessages[0].fText;
    EXPECT_EQ(fSink->fMessages[0].fKind, TqtnRecordingMessageSink::TMessage::TKind::Error);
    EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    EXPECT_NE(said.find("the unfinished ride"), std::string::npos) << said;
    EXPECT_NE(said.find("\"Dup\""), std::string::npos) << said;
    EXPECT_NE(said.find("injected failure"), std::string::npos) << said;
    EXPECT_EQ(said.find(" is kept as \"" + fRideState.string()) != std::string::npos, c.Saved) << said;
    // The list: the deleted row is gone; saved, there is nothing to save.
    ASSERT_EQ(DupRows().size(), 1u);
    EXPECT_FALSE(fList->IsNodeHidden(DupRows()[0]));
    EXPECT_EQ(fDir->UserRidesModified(), !c.Saved);
    EXPECT_EQ(fList->spbSave->isEnabled(), !c.Saved);
    EXPECT_EQ(fList->spbRevert->isEnabled(), !c.Saved);
    EXPECT_EQ(ReadText(RidesFile()) == original, !c.Saved);
    EXPECT_EQ(OfferedToRows(), (std::vector<int>{25}));
    EXPECT_EQ(RidesOnDisk(), (std::vector<int>{25, 40}));
    EXPECT_EQ(KeptAside(), c.Saved ? 2 : 0);  // the ride kept aside and the journal of its move

    // A fresh reading (the next start of the program): the rows the rides
    // file has, each offered its own ride; no file is left parked.
    fList->Refresh(true);
    EXPECT_EQ(OfferedToRows(), (c.Saved ? std::vector<int>{25} : std::vector<int>{40, 25}));
    EXPECT_EQ(RidesOnDisk(), (std::vector<int>{25, 40}));
    EXPECT_EQ(KeptAside(), 0);
    EXPECT_EQ(fSink->fMessages.size(), 1u);
  }
}

// A new ride is "XXXX-Ride_NNNN" from the moment it is made; saved, it is
// listed at once when the filter in force passes it (and only then), with
// the same name in the editor, the list and after a reload.
TEST_F(RideList, ASavedNewRideIsListedAtOnceWhenTheFilterPassesItUnderOneName) {
  const std::string original = ReadText(fVideo / qtnRlvUserRidesName);
  struct TCase {
    const char* Name;
    std::function<void(TqtnRlvRideFilterRec&)> Set;
    bool Listed;
  };
  const TCase cases[] = {
      {"default filter", [](TqtnRlvRideFilterRec&) {}, true},
      {"search text of the new name", [](TqtnRlvRideFilterRec& f) { f.SetSearchText("morning"); }, true},
      {"user rides only", [](TqtnRlvRideFilterRec& f) { 
         f.SetShowSingleVideos(false);
         f.SetShowGrandTours(false);
        }, true},
      {"no user rides", [](TqtnRlvRideFilterRec& f) { f.SetShowUserRides(false); }, false},
      {"another search text", [](TqtnRlvRideFilterRec& f) { f.SetSearchText("local"); }, false},
  };
  const auto captionOf = [this](const TqtnRideTreeNode* aRow) {
    return Bound<TfrmRideNodeRide>(aRow)->pnlVideoCaption->FullText().toStdString();
  };
  for (const TCase& c : cases) {
    WriteText(fVideo / qtnRlvUserRidesName, original);
    TqtnRlvRideFilterRec filter;
    c.Set(filter);
    fDir->ApplyFilter(filter);
    fList->Refresh(true);
    fList->EditCustomRidesClicked();
    fPicker->fAnswer = Entry("0102_Rolling");
    fList->AddClicked();
    ASSERT_NE(fList->FocusedNode(), nullptr) << c.Name;
    TqtnRlvRide* ride = fList->FocusedNode()->Data.Part->Ride();
    const std::string name = ride->Name();  // Ride_0000, then Ride_0001, ...
    EXPECT_TRUE(name.starts_with("Ride_000")) << name;
    EXPECT_EQ(ride->SkuText(), "XXXX") << c.Name;
    fList->FocusNode(RowOf(name));
    auto* editor = dynamic_cast<TfrmRideNodeRide*>(fList->Editor());
    ASSERT_NE(editor, nullptr) << c.Name;
    EXPECT_EQ(editor->pnlVideoCaption->FullText().toStdString(), " XXXX-" + name + " LOCAL MEDIA ") << c.Name;
    editor->spbChange->click();
    editor->edName->setText("Morning loop");
    editor->spbOk->click();
    EXPECT_EQ(editor->pnlVideoCaption->FullText().toStdString(), " XXXX-Morning loop LOCAL MEDIA ") << c.Name;

    fList->SaveClicked();
    EXPECT_FALSE(fDir->UserRidesModified()) << c.Name;
    const TqtnRideTreeNode* row = RowOf("Morning loop");
    EXPECT_EQ(row != nullptr, c.Listed) << c.Name;
    if (row != nullptr) {
      EXPECT_FALSE(fList->IsNodeHidden(row)) << c.Name;
      EXPECT_EQ(captionOf(row), " XXXX-Morning loop LOCAL MEDIA ") << c.Name;
    }
    // Every other ride the filter passes is listed too, in the filter's order.
    std::vector<std::string> passed;
    for (const TqtnRlvRide* r : fDir->FilteredRides()) passed.push_back(r->Name());
    EXPECT_EQ(RootNames(), passed) << c.Name;
    EXPECT_EQ(VisibleRootRows(), static_cast<int>(passed.size())) << c.Name;

    // Read back from the file: the same name and SKU, under the same rule.
    fList->Refresh(true);
    ASSERT_NE(RideNamed("Morning loop"), nullptr) << c.Name;
    EXPECT_EQ(RideNamed("Morning loop")->SkuText(), "XXXX") << c.Name;
    row = RowOf("Morning loop");
    EXPECT_EQ(row != nullptr, c.Listed) << c.Name;
    if (row != nullptr) {
      EXPECT_EQ(captionOf(row), " XXXX-Morning loop LOCAL MEDIA ") << c.Name;
    }
  }
  EXPECT_TRUE(fSink->Texts().empty());
}

// A ride added goes through the filter at once: a refresh before the save
// (the filter panel's, say) keeps it in the list.
TEST_F(RideList, ANewRidePassingTheFilterStaysListedAfterARefreshBeforeTheSave) {
  fPicker->fAnswer = Entry("0104_Steep");
  fList->AddClicked();
  TqtnRlvRide* ride = RideNamed("Ride_0000");
  ASSERT_NE(ride, nullptr);
  const auto& filtered = fDir->FilteredRides();
  EXPECT_NE(std::find(filtered.begin(), filtered.end(), ride), filtered.end());
  fList->Refresh(false);
  EXPECT_NE(RowOf("Ride_0000"), nullptr);
  EXPECT_TRUE(fDir->UserRidesModified());
}

// A damaged rides file is told once after each load of the rides, in an
// error box naming the copy kept of it; a good file tells nothing.
TEST_F(RideList, ADamagedRidesFileIsToldOnceAfterEachLoad) {
  const fs::path file = fVideo / qtnRlvUserRidesName;
  const std::string good = ReadText(file);
  EXPECT_TRUE(fSink->Texts().empty());  // the fixture's first fill
  WriteText(file, "<RIDES_DATABASE><RIDES_LIST><RIDE RIDE_NAME=");
  fList->Refresh(true);
  ASSERT_EQ(fSink->fMessages.size(), 1u);
  EXPECT_EQ(fSink->fMessages[0].fKind, TqtnRecordingMessageSink::TMessage::TKind::Error);
  const std::string said = fSink->fMessages[0].fText;
  EXPECT_NE(said.find("Your own rides could not be read: the file \"" + file.string() + "\""), std::string::npos)
      << said;
  EXPECT_NE(said.find("\"" + (fVideo / "rides.xml.damaged").string() + "\""), std::string::npos) << said;
  EXPECT_EQ(ReadText(fVideo / "rides.xml.damaged"), "<RIDES_DATABASE><RIDES_LIST><RIDE RIDE_NAME=");
  EXPECT_EQ(RowOf("Local One"), nullptr);
  // Refreshes without a load tell nothing more; so does the same folder again.
  fList->Refresh(false);
  fList->SetVideoFolder(fVideo);
  EXPECT_EQ(fSink->fMessages.size(), 1u);
  // Another load of the same file (Revert reads it again) tells it again.
  fList->RevertClicked();
  ASSERT_EQ(fSink->fMessages.size(), 2u);
  EXPECT_EQ(fSink->fMessages[1].fText, said);
  // The file mended: the rides are back and nothing is told.
  WriteText(file, good);
  fList->Refresh(true);
  EXPECT_EQ(fSink->fMessages.size(), 2u);
  EXPECT_NE(RowOf("Local One"), nullptr);
}

TEST_F(RideList, RevertDropsChanges) {
  fList->FocusNode(RowOf("Local One"));
  dynamic_cast<TfrmRideNodeRide*>(fList->Editor())->cbAsWorkout->click();
  fList->FocusNode(RowOf("Missing"));
  fList->DeleteClicked();
  ASSERT_TRUE(fDir->UserRidesModified());
  fList->RevertClicked();
  EXPECT_FALSE(fDir->UserRidesModified());
  EXPECT_NE(RowOf("Missing"), nullptr);
  EXPECT_FALSE(RideNamed("Local One")->GpsOff());
  EXPECT_EQ(fList->Editor(), nullptr);
}

TEST_F(RideList, NoRowOutlivesItsRide) {
  // Run under AddressSanitizer: every step frees or rebuilds rides while an
  // editor is open and the templates are bound, then paints.
  fList->show();
  auto openEditorAndPaint = [&] {
    fList->Expand(RowOf("Local One"), true);
    fList->FocusNode(PartRow("Local One", 0));
    ASSERT_NE(fList->Editor(), nullptr);
    fList->grab();
  };
  openEditorAndPaint();
  fList->Refresh(true);
  fList->grab();
  openEditorAndPaint();
  fList->RevertClicked();
  fList->grab();
  openEditorAndPaint();
  fList->SetVideoFolder(fVideo);
  fList->grab();
  openEditorAndPaint();
  fList->hide();
}

// --- expand and refresh -----------------------------------------------------------

TEST_F(RideList, OnlyUserRidesExpandAndTheEditorReopensAfterwards) {
  for (const char* name : {"0101_Flat", "GT01_Tour"}) {
    const QModelIndex index = fList->Model().IndexOf(RowOf(name));
    EXPECT_FALSE(fList->Model().hasChildren(index)) << name;
    fList->View()->expand(index);
    EXPECT_FALSE(fList->View()->isExpanded(index) && fList->Model().rowCount(index) > 0) << name;
  }
  const QModelIndex user = fList->Model().IndexOf(RowOf("Local One"));
  EXPECT_TRUE(fList->Model().hasChildren(user));
  fList->FocusNode(RowOf("Local One"));
  ASSERT_NE(fList->Editor(), nullptr);
  TfrmRideNodeProto* before = fList->Editor();
  fList->View()->expand(user);
  fEvents.Dispatch();
  ASSERT_NE(fList->Editor(), nullptr);
  EXPECT_NE(fList->Editor(), before);
  EXPECT_EQ(fList->Editor()->Node(), RowOf("Local One"));
  before = fList->Editor();
  fList->View()->collapse(user);
  fEvents.Dispatch();
  EXPECT_NE(fList->Editor(), before);
  EXPECT_EQ(fList->Editor()->Node(), RowOf("Local One"));
  // A toggle whose row went away since changes nothing.
  fList->View()->expand(user);
  fList->Refresh(false);
  fEvents.Dispatch();
  EXPECT_EQ(fList->Editor(), nullptr);
}

// The rider expands a ride and focuses one of its parts before the
// expand's follow-up has come: the part keeps its editor and the focus.
TEST_F(RideList, APartFocusedBeforeTheExpandsFollowUpKeepsItsEditor) {
  fList->FocusNode(RowOf("Local One"));
  fList->Expand(RowOf("Local One"), true);
  fList->FocusNode(PartRow("Local One", 0));
  fEvents.Dispatch();
  ASSERT_NE(fList->Editor(), nullptr);
  EXPECT_EQ(fList->Editor()->Node(), PartRow("Local One", 0));
  EXPECT_EQ(fList->EditNodeOf(), PartRow("Local One", 0));
  EXPECT_EQ(fList->FocusedNode(), PartRow("Local One", 0));
  // A collapse with the part focused still re-opens the ride's editor.
  fList->Expand(RowOf("Local One"), false);
  fEvents.Dispatch();
  ASSERT_NE(fList->Editor(), nullptr);
  EXPECT_EQ(fList->Editor()->Node(), RowOf("Local One"));
}

namespace {

class TFailingList final : public TfrmRideListBase {
 public:
  explicit TFailingList(const TqtnRideBrowserContext& aContext) : TfrmRideListBase(aContext, nullptr) { InitList(); }
  int fToolbarUpdates = 0;
  bool fFail = true;

 protected:
  void FillTree() override {
    fModel->Add(nullptr, TqtnRideTreeNodeData::OfRide(Dir().GetRide(0)));
    if (fFail) throw std::runtime_error("fill failed");
  }
  void UpdateToolbar() override { ++fToolbarUpdates; }
};

}  // namespace

TEST_F(RideList, RefreshClosesTheUpdateAndRefreshesTheToolbarWhenFillingRaises) {
  TFailingList list(fContext);
  EXPECT_THROW(
      {
        try {
          list.Refresh(false);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "fill failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(list.View()->updatesEnabled());
  EXPECT_EQ(list.fToolbarUpdates, 1);
  EXPECT_EQ(list.Model().rowCount(), 1);
  list.fFail = false;
  list.Refresh(true);
  EXPECT_EQ(list.fToolbarUpdates >= 2, true);
  EXPECT_NE(list.FocusedNode(), nullptr);  // a rescan focuses the first row
}

// --- video picker ----------------------------------------------------------------

TEST_F(RideList, VideoPickerSearch) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Want;
  };
  const TCase cases[] = {
      {"", {"0101_Flat", "0102_Rolling", "0103_Climb", "0104_Steep", "0105_Alpine"}},
      {"  flat ", {"0101_Flat"}},         // blanks trimmed, case ignored
      {"ROLL", {"0102_Rolling"}},         // video name
      {"the wall", {"0104_Steep"}},       // friendly name
      {"vineyards", {"0102_Rolling"}},    // description
      {"nothing like it", {}},
  };
  for (const TCase& c : cases) {
    TfrmVideoList list(fContext);
    list.edFilter->setText(QString::fromUtf8(c.Text));
    list.Refresh(false);
    std::vector<std::string> got;
    for (const auto& r : list.Model().Root().Children)
      if (r->Data.Entry->Name() != "0400_Broken") got.push_back(r->Data.Entry->Name());
    EXPECT_EQ(got, c.Want) << c.Text;
    EXPECT_EQ(qtnSavedVideoSearchText(), QString::fromUtf8(c.Text).trimmed().toStdString());
  }
  // Remembered for the next picker.
  qtnSavedVideoSearchText() = "steep";
  TfrmVideoList next(fContext);
  EXPECT_EQ(next.edFilter->text(), "steep");
  next.Refresh(false);
  ASSERT_EQ(next.Model().Root().Children.size(), 1u);
  EXPECT_EQ(next.pnlCaption->text(), "SELECT VIDEO TO ADD TO RIDE");
  qtnSavedVideoSearchText().clear();
}

TEST_F(RideList, VideoPickerOkOnlyWithAFocusedRow) {
  qtnSavedVideoSearchText().clear();
  TfrmVideoList list(fContext);
  list.Refresh(false);
  int closes = 0;
  bool ok = false;
  list.OnClose = [&](bool aOk) {
    ++closes;
    ok = aOk;
  };
  EXPECT_FALSE(list.spbOk->isEnabled());
  EXPECT_TRUE(list.spbCancel->isEnabled());
  EXPECT_EQ(list.SelectedEntry(), nullptr);
  const TqtnRideTreeNode* row = list.Model().Root().Children.front().get();
  list.FocusNode(row);
  EXPECT_TRUE(list.spbOk->isEnabled());
  EXPECT_EQ(list.SelectedEntry(), row->Data.Entry);
  EXPECT_EQ(list.Editor(), nullptr);  // video rows are only drawn
  auto* frame = dynamic_cast<TfrmRideNodeDirEntry*>(list.TemplateFor(qtnRideNodeEntry));
  frame->AttachNode(row, &list);
  EXPECT_EQ(frame->pnlCaption->FullText().toStdString(), row->Data.Entry->Name());
  EXPECT_EQ(frame->pnlDistance->FullText().toStdString(),
            " Dist: " + qtnDistanceToText(row->Data.Entry->GetRouteData()->Length(), false));
  list.spbOk->click();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(ok);
  list.spbCancel->click();
  EXPECT_FALSE(ok);
}

}  // namespace qtn::test
