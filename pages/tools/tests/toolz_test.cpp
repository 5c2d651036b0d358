// The tools page offscreen: the ride-time estimate between slider positions,
// time texts, the profile's bars and shading, loading GPX files (good, bad,
// too short), the last GPX folder and the map's shapes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fstream>
#include <iterator>

#include "app/framework/main_pages.h"
#include "app/framework/testing/plain_text_check.h"
#include "pages/map/map_widget.h"
#include "pages/tools/tests/toolz_fixture.h"
#include "pages/tools/toolz_ride_time.h"
#include "pages/widgets/range_slider.h"
#include "render/overlays/road_profile.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

// A level route at 120 m. Climb rises 5 m per 100 m, a 5 % grade: at 4000 m it is 500 m.
double Flat(double) { return 120.0; }
double Climb(double aDistance) { return 300.0 + 0.05 * aDistance; }

// Video time reads hours:minutes:seconds:hundredths, with no padding. For example, 3725.5 is 1 h 2
// min 5 s plus 50 hundredths, and 7322.07 gives a final field of "7", not "07".
TEST(ToolzTextTest, VideoTimeText) {
  const std::vector<std::pair<float, std::string>> cases = {
      {3725.5f, "1:2:5:50"}, {0.0f, "0:0:0:0"}, {61.25f, "0:1:1:25"}, {3600.0f, "1:0:0:0"}, {7322.07f, "2:2:2:7"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(qtnToolzVideoTimeText(t), text) << t;
}

TEST(ToolzTextTest, RideTimeText) {
  // Ride time reads hours:minutes:seconds, unpadded, and hours do not wrap: 86400 s gives
  // "24:0:0".
  const std::vector<std::pair<int, std::string>> cases = {{0, "0:0:0"}, {3725, "1:2:5"}, {59, "0:0:59"}, {86400, "24:0:0"}};
  for (const auto& [t, text] : cases) EXPECT_EQ(qtnToolzRideTimeText(t), text) << t;
}

class ToolzTest : public ToolzFixture {};

// The estimate needs a span over 10 m. Spans 0..10 and 85..95 give no result, 0..11 and 84..95 do,
// and a reversed span gives nothing. A missing estimate leaves both video times at 0.
TEST_F(ToolzTest, RideTimeBetweenThumbsNeedsMoreThanTenMetres) {
  // 12 points 10 m apart: the 10-m route is 100 m long.
  WriteGpx(fRoot / "gpx" / "short.gpx", 12, 10.2, Flat);
  const auto route = TqtnRlvDataEq::CreateFromFile(fRoot / "gpx" / "short.gpx");
  // The 12 points 10.2 m apart give about 112 m, so 95 m fits inside the route.
  ASSERT_GE(route->Length(), 95.0f);
  struct TCase {
    int Start, Stop;
    bool Computed;
  };
  for (const TCase c : {TCase{0, 95, true}, TCase{0, 9, false}, TCase{0, 10, false}, TCase{0, 11, true},
                        TCase{85, 95, false}, TCase{84, 95, true}, TCase{95, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.Start) + ".." + std::to_string(c.Stop));
    const TqtnRideTimeRec r = qtnToolzRideTime(route.get(), c.Start, c.Stop);
    EXPECT_EQ(r.Seconds > 0, c.Computed);
    if (!c.Computed) {
      EXPECT_EQ(r.VideoTimeStart, 0.0f);
      EXPECT_EQ(r.VideoTimeEnd, 0.0f);
    }
  }
  EXPECT_EQ(qtnToolzRideTime(nullptr, 0, 95).Seconds, 0);
  // Beyond the route's end the estimate fails: ride time 0, nothing raised.
  EXPECT_EQ(qtnToolzRideTime(route.get(), 0, 5000).Seconds, 0);
}

// 200 points 10 m apart give 1990 m at one height. A 700-px width at a 14-px pitch yields 50 bars.
TEST_F(ToolzTest, FlatProfileSpansAHundredMetresWithBarsAtTheBottom) {
  WriteGpx(fRoot / "gpx" / "flat.gpx", 200, 10.0, Flat);
  const auto route = TqtnRlvDataEq::CreateFromFile(fRoot / "gpx" / "flat.gpx");
  const TqtnToolzProfile p = qtnToolzProfile(*route, 700, 100, 0, static_cast<int>(route->Length()));
  // A level route has no height range, yet the span is 100 m. Every bar then has top and bottom at
  // 100 (zero height), and lowest is the flat 120 m.
  EXPECT_EQ(p.Span, 100);
  EXPECT_EQ(p.Lowest, 120);
  ASSERT_EQ(p.Bars.size(), 50u);  // 700 div 14
  for (const TqtnToolzBar& bar : p.Bars) {
    EXPECT_EQ(bar.Top, 100);
    EXPECT_EQ(bar.Bottom, 100);
    EXPECT_EQ(bar.Color, TqtnRoadGradeBrushes::GradeToColor(0.0f));
  }
  // Bar 3 starts at 3 × 14 + 2 = 44 and is 10 px wide.
  EXPECT_EQ(p.Bars[3].Left, 44);
  EXPECT_EQ(p.Bars[3].Right, 54);
  // Nothing shaded for the whole route.
  EXPECT_EQ(p.ShadeLeft, 0);
  EXPECT_EQ(p.ShadeRight, 700);
}

// 401 points 10 m apart give 4000 m climbing from 300 m to 500 m. 560 px / 14 gives 40 bars, with
// the thumbs at 1000 m and 3000 m.
TEST_F(ToolzTest, ClimbProfileBarsRiseAndShadingFollowsTheThumbs) {
  WriteGpx(fRoot / "gpx" / "climb.gpx", 401, 10.0, Climb);  // 4 km, 200 m up at 5 %
  const auto route = TqtnRlvDataEq::CreateFromFile(fRoot / "gpx" / "climb.gpx");
  const float length = route->Length();
  const TqtnToolzProfile p = qtnToolzProfile(*route, 560, 200, 1000, 3000);
  ASSERT_EQ(p.Bars.size(), 40u);
  EXPECT_GT(p.Span, 150);
  // The first bar sits on the lowest sample, at the 200-px bottom. Tops can only stay level or
  // rise toward the last bar near the top.
  EXPECT_EQ(p.Bars.front().Top, 200);  // the lowest sample
  EXPECT_LT(p.Bars.back().Top, 20);
  for (std::size_t i = 1; i < p.Bars.size(); ++i) EXPECT_LE(p.Bars[i].Top, p.Bars[i - 1].Top);
  EXPECT_EQ(p.Bars[20].Color, TqtnRoadGradeBrushes::GradeToColor(5.0f));
  // The shading marks the route outside the thumbs, in proportion to length. With length near 4000
  // m, the left shade ends near 140 px and the right one starts near 420 px.
  EXPECT_EQ(p.ShadeLeft, static_cast<int>(560.0 * 1000 / length));
  EXPECT_EQ(p.ShadeRight, 560 - static_cast<int>(560.0 * (length - 3000) / length));
}

// Before any file, the slider is disabled over 0..10 and every text is zero. The map keeps its
// fixed centre and uses the fixture's tile folder.
TEST_F(ToolzTest, StartsEmptyWithADisabledSlider) {
  TfrmToolz& page = Page();
  EXPECT_EQ(page.spbSelectGpxFolder->text(), "Click to select GPX file");
  EXPECT_FALSE(page.mkRange->isEnabled());
  EXPECT_EQ(page.mkRange->Min(), 0);
  EXPECT_EQ(page.mkRange->Max(), 10);
  EXPECT_EQ(page.lbeStart->text(), "0 - 0:0:0:0");
  EXPECT_EQ(page.lbeStop->text(), "0 - 0:0:0:0");
  EXPECT_EQ(page.lbeRideTime->text(), "0:0:0");
  EXPECT_TRUE(page.lbeRideTime->isReadOnly());
  EXPECT_NEAR(page.map->Center().fLat, 43.232951, 1e-9);
  EXPECT_NEAR(page.map->Center().fLon, 0.078082, 1e-9);
  EXPECT_EQ(page.map->MemoryCacheSize(), 4096);
  EXPECT_EQ(page.map->DiskCacheFolder(), fRoot / "tiles");
  EXPECT_TRUE(page.map->WheelZoom());
  EXPECT_TRUE(page.map->DoubleClickZoom());
  EXPECT_TRUE(page.map->Draggable());
}

// A loaded route enables the slider over its whole truncated length and labels the stop with its
// video time. The folder is written to the config.
TEST_F(ToolzTest, LoadsARouteStoresItsFolderAndDrawsIt) {
  const fs::path file = fRoot / "gpx" / "climb.gpx";
  WriteGpx(file, 401, 10.0, Climb);
  Choose(file);
  TfrmToolz& page = Page();
  ASSERT_NE(page.Route(), nullptr);
  const std::int32_t max = static_cast<std::int32_t>(page.Route()->Length());
  EXPECT_EQ(page.spbSelectGpxFolder->text(), QString::fromStdString(file.string()));
  EXPECT_TRUE(page.mkRange->isEnabled());
  EXPECT_EQ(page.mkRange->Max(), max);
  EXPECT_EQ(page.mkRange->MinPosition(), 0);
  EXPECT_EQ(page.mkRange->MaxPosition(), max);
  EXPECT_GT(page.RideSeconds(), 0);
  EXPECT_EQ(page.lbeRideTime->text(), QString::fromStdString(qtnToolzRideTimeText(page.RideSeconds())));
  const TqtnRideTimeRec expected = qtnToolzRideTime(page.Route(), 0, max);
  EXPECT_EQ(page.lbeStop->text(),
            QString::fromStdString(std::to_string(max) + " - " + qtnToolzVideoTimeText(expected.VideoTimeEnd)));

  // The folder is stored (key "170") and offered by the next dialog.
  EXPECT_EQ(fData->ReadConfig().LastGpxFolder, file.parent_path().string());
  // A fresh data model over the same folders reads the folder back, which shows it was saved to
  // disk.
  TqtnMainData reread(fFolders);
  reread.Open(nullptr);
  EXPECT_EQ(reread.ReadConfig().LastGpxFolder, file.parent_path().string());
  // An empty choice acts as a cancelled dialog. The second dialog must start in the stored folder
  // while the route stays loaded.
  fNextChoice.clear();  // cancel: nothing changes
  page.SelectGpxClick();
  ASSERT_EQ(fDialogStarts.size(), 2u);
  EXPECT_EQ(fDialogStarts[1], file.parent_path());
  EXPECT_EQ(page.Route()->Length(), static_cast<float>(max));

  // Map: one line through every 10-m record, fitted then one level out.
  const TqtnMapShapeGroup& shapes = page.map->DefaultShapes();
  ASSERT_EQ(shapes.LineCount(), 1);
  // The line has one point per route record. The zoom is one level below the level that fits the
  // route's bounds.
  EXPECT_EQ(shapes.Line(0).fPoints.size(), static_cast<std::size_t>(page.Route()->Count()));
  EXPECT_TRUE(shapes.Line(0).fVisible);
  const TqtnRlvBounds b = page.Route()->GetBounds();
  const TqtnMapBounds box{b.MinLatitude, b.MinLongitude, b.MaxLatitude, b.MaxLongitude};
  EXPECT_EQ(page.map->Zoom(), qtnZoomToFit(box, page.map->width(), page.map->height(), page.map->MinZoom(),
                                           page.map->MaxZoom()) - 1);
  // Markers: a star at the start, a triangle at the stop.
  ASSERT_EQ(shapes.MarkerCount(), 2);
  const TqtnMapMarker& star = shapes.Marker(0);
  const TqtnMapMarker& triangle = shapes.Marker(1);
  EXPECT_EQ(star.fShape, TqtnMarkerShape::Star);
  EXPECT_EQ(triangle.fShape, TqtnMarkerShape::Triangle);
  // The triangle sits on the record at the stop thumb, here the route's end.
  const TqtnRlvRecord stop = page.Route()->GetRecordAt(static_cast<float>(max));
  EXPECT_EQ(triangle.fPosition, (TqtnMapLatLon{stop.Latitude, stop.Longitude}));
  for (const TqtnMapMarker* m : {&star, &triangle}) {
    EXPECT_EQ(m->fWidth, 26);
    EXPECT_EQ(m->fHeight, 26);
    EXPECT_EQ(m->fOpacity, 128);
    EXPECT_EQ(m->fZIndex, 2);
    EXPECT_EQ(m->fColor, QColor(0, 0, 255));
    EXPECT_EQ(m->fBorderColor, QColor(0, 0, 0));
    EXPECT_EQ(m->fHoverColor, m->fBorderColor);
    EXPECT_EQ(m->fHoverBorderColor, m->fColor);
    EXPECT_FALSE(m->fClickable);
    EXPECT_TRUE(m->fDescription.isEmpty());
  }
}

// Stop thumb moves recompute the estimate and labels. At 9 m the span is too short, so time and
// label fall back to zero. The triangle marker follows the stop.
TEST_F(ToolzTest, ThumbMovesRecomputeAndMoveTheMarkers) {
  const fs::path file = fRoot / "gpx" / "short.gpx";
  WriteGpx(file, 12, 10.2, Flat);
  Choose(file);
  TfrmToolz& page = Page();
  ASSERT_NE(page.Route(), nullptr);
  page.mkRange->SetMaxPosition(95);
  EXPECT_EQ(page.StopMeters(), 95);
  EXPECT_GT(page.RideSeconds(), 0);
  EXPECT_TRUE(page.lbeStop->text().startsWith("95 - "));
  page.mkRange->SetMaxPosition(9);
  EXPECT_EQ(page.RideSeconds(), 0);
  EXPECT_EQ(page.lbeRideTime->text(), "0:0:0");
  EXPECT_EQ(page.lbeStop->text(), "9 - 0:0:0:0");
  // The fast change of a drag recomputes too.
  page.mkRange->SetMaxPositionDirect(60);
  page.mkRange->OnChangeFast(*page.mkRange);
  EXPECT_EQ(page.StopMeters(), 60);
  EXPECT_GT(page.RideSeconds(), 0);
  const TqtnRlvRecord at = page.Route()->GetRecordAt(60.0f);
  EXPECT_EQ(page.map->DefaultShapes().Marker(1).fPosition, (TqtnMapLatLon{at.Latitude, at.Longitude}));
}

// Each case first loads a good file, so the checks prove a failed load also clears the earlier
// route, slider, labels and map shapes. They also check that the failure is reported in the button
// caption and not thrown.
TEST_F(ToolzTest, BadOrTooShortFilesLeaveNoRouteAndSayWhy) {
  const fs::path good = fRoot / "gpx" / "good.gpx";
  WriteGpx(good, 50, 10.0, Flat);
  const fs::path bad = fRoot / "gpx" / "bad.gpx";
  std::ofstream(bad) << "<gpx><trk><trkseg><trkpt lat=\"x\"";
  const fs::path tiny = fRoot / "gpx" / "tiny.gpx";
  // Two points 0.5 m apart make a route too short to use.
  WriteGpx(tiny, 2, 0.5, Flat);  // 0.5 m
  struct TCase {
    fs::path File;
    QString Caption;
  };
  for (const TCase& c : {TCase{bad, "Cannot load bad.gpx: "}, TCase{tiny, "Route too short: tiny.gpx"},
                         TCase{fRoot / "gpx" / "missing.gpx", "Cannot load missing.gpx: "}}) {
    SCOPED_TRACE(c.File.string());
    Choose(good);
    ASSERT_NE(Page().Route(), nullptr);
    EXPECT_NO_THROW(Choose(c.File));
    TfrmToolz& page = Page();
    EXPECT_EQ(page.Route(), nullptr);
    EXPECT_TRUE(page.spbSelectGpxFolder->text().startsWith(c.Caption)) << page.spbSelectGpxFolder->text().toStdString();
    EXPECT_FALSE(page.mkRange->isEnabled());
    EXPECT_EQ(page.lbeStart->text(), "0 - 0:0:0:0");
    EXPECT_EQ(page.lbeStop->text(), "0 - 0:0:0:0");
    EXPECT_EQ(page.lbeRideTime->text(), "0:0:0");
    EXPECT_EQ(page.map->DefaultShapes().LineCount(), 0);
    EXPECT_EQ(page.map->DefaultShapes().MarkerCount(), 0);
  }
}

// A file of two tracks: the first is shown, and the line under the select
// button names the track the import left out; a one-track file hides it.
TEST_F(ToolzTest, TheTracksAnImportLeftOutAreShown) {
  const fs::path two = fRoot / "gpx" / "two.gpx";
  WriteGpx(two, 60, 10.0, Flat);
  std::string text;
  {
    std::ifstream in(two, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The file is copied into a second track named "Back". The 9 added to the end index is the
  // length of "</trkseg>", so the copied text includes the closing tag.
  const std::size_t from = text.find("<trkseg>");
  const std::size_t to = text.find("</trkseg>") + 9;
  const std::string second = "<trk><name>Back</name>" + text.substr(from, to - from) + "</trk>";
  text.insert(text.find("</gpx>"), second);
  std::ofstream(two, std::ios::binary) << text;
  const fs::path one = fRoot / "gpx" / "one.gpx";
  WriteGpx(one, 60, 10.0, Flat);

  Choose(two);
  TfrmToolz& page = Page();
  ASSERT_NE(page.Route(), nullptr);
  // Only the first track is loaded. The label names each skipped track with its number, name and
  // point count.
  const std::string expected = "two.gpx: only track 1 was read; left out: track 2 (\"Back\", 60 points)";
  EXPECT_EQ(page.LeftOutText(), expected);
  EXPECT_FALSE(page.lblLeftOut->isHidden());
  EXPECT_EQ(page.lblLeftOut->text(), QString::fromStdString(expected));
  EXPECT_EQ(page.spbSelectGpxFolder->text(), QString::fromStdString(two.string()));

  // Loading a one-track file clears the text and hides the label again.
  Choose(one);
  EXPECT_TRUE(page.LeftOutText().empty());
  EXPECT_TRUE(page.lblLeftOut->isHidden());
}

// Tracks named with markup are named as they stand: nothing the markup
// names is read (a track named <img src=/dev/zero> read /dev/zero until
// memory ran out), nothing hidden.
TEST_F(ToolzTest, TracksNamedWithMarkupAreNamedAsTheyStand) {
  // Two extra tracks carry markup names. Escaping them keeps the GPX valid, so the parser yields
  // the raw names, which the label must show as plain text.
  const QString picture = qtnPictureMarkup(QString::fromStdString(fRoot.string()));
  const fs::path file = fRoot / "gpx" / "three.gpx";
  WriteGpx(file, 60, 10.0, Flat);
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::size_t from = text.find("<trkseg>");
  const std::string points = text.substr(from, text.find("</trkseg>") + 9 - from);
  for (const QString& name : {picture, QStringLiteral("<b>x</b>")})
    text.insert(text.find("</gpx>"), "<trk><name>" + name.toHtmlEscaped().toStdString() + "</name>" + points + "</trk>");
  std::ofstream(file, std::ios::binary) << text;

  Choose(file);
  TfrmToolz& page = Page();
  ASSERT_NE(page.Route(), nullptr);
  const QString expected = "three.gpx: only track 1 was read; left out: track 2 (\"" + picture +
                           "\", 60 points), track 3 (\"<b>x</b>\", 60 points)";
  EXPECT_EQ(page.lblLeftOut->text(), expected);
  // The label must stay plain text, and no picture or markup may appear anywhere on the page.
  EXPECT_EQ(page.lblLeftOut->textFormat(), Qt::PlainText);
  EXPECT_TRUE(qtnShowsNoPicture(*page.lblLeftOut));
  EXPECT_EQ(qtnMarkupShown(page), std::vector<std::string>{});
}

// The stored folder no longer exists, so the dialog starts in the process's current folder. A
// cancel loads nothing and leaves the stored folder as it was.
TEST_F(ToolzTest, DialogStartsInTheCurrentFolderWithoutAUsableLastFolder) {
  TqtnDataConfig config = fData->ReadConfig();
  config.LastGpxFolder = (fRoot / "gone").string();
  fData->WriteConfig(config);
  fNextChoice.clear();
  Page().SelectGpxClick();
  ASSERT_EQ(fDialogStarts.size(), 1u);
  EXPECT_EQ(fDialogStarts[0], fs::current_path());
  EXPECT_EQ(Page().Route(), nullptr);
  EXPECT_EQ(fData->ReadConfig().LastGpxFolder, (fRoot / "gone").string());
}

// Registration makes the main window's tools entry create a TfrmToolz.
TEST_F(ToolzTest, RegisteredAsTheMainWindowsToolsPage) {
  qtnRegisterToolsPage();
  const TqtnMainPage page = qtnMainPage(qtnPageTools);
  ASSERT_FALSE(page.Class.IsNull());
  EXPECT_EQ(*page.Class.fType, typeid(TfrmToolz));
}

}  // namespace
}  // namespace qtn::test
