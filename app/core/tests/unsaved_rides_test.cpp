// The question about unsaved ride edits, answered Save, when the rides file
// is written but an unfinished ride could not yet be moved with its row
// (kept aside for the next reading): the rides are saved, so what was to
// follow goes on, and the rider is told which ride. A save that wrote
// nothing keeps the edits and says so, as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/unsaved_rides.h"
#include "app/framework/message_sink.h"
#include "app/framework/testing/box_answers.h"
#include "app/framework/testing/recording_message_sink.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "support/io/folders.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

TEST(UnsavedRidesQuestion, ASaveThatKeepsARideAsideForTheNextReadingGoesOnAndSaysWhich) {
  for (const TqtnLiveStateSaveStep lFailing : {TqtnLiveStateSaveStep::Place, TqtnLiveStateSaveStep::Park}) {
    const bool lWritten = lFailing == TqtnLiveStateSaveStep::Place;
    SCOPED_TRACE(lWritten ? "a move after the rides file fails" : "a move before it fails");
    TScratch lRoot;
    WriteRoute(lRoot.Path() / "def" / "0124_Rolling.qtnd", 3000, [](double) { return 100.0; });
    const std::string lRide =
        R"(<RIDE RIDE_NAME="Dup"><PARTS_LIST><PART PART_NAME="0124_Rolling" PART_START="0" PART_STOP="2500"/></PARTS_LIST></RIDE>)";
    const fs::path lRidesFile = lRoot.Path() / "video" / qtnRlvUserRidesName;
    WriteText(lRidesFile, "<RIDES_DATABASE><VER>1</VER><RIDES_LIST>" + lRide + lRide + "</RIDES_LIST></RIDES_DATABASE>");
    // The first row's unfinished ride, in the file of the name.
    WriteText(lRoot.Path() / "app" / "data" / "users" / "0000004711" / "ride_state" / "Dup.ride_state", "ride");
    TqtnFolders lFolders;
    lFolders.Initialize(true, lRoot.Path() / "app" / "zelvo", lRoot.Path() / "tmp");
    TqtnRlvDir lDir(&lFolders);
    lDir.SetDataFolder(lRoot.Path() / "def");
    lDir.SetVideoFolder(lRoot.Path() / "video");
    ASSERT_EQ(lDir.RideCount(), 3);  // the video and the two rows
    lDir.DeleteRide(&lDir.GetRide(1));
    lDir.SetLiveStateSaveObserver([lFailing](TqtnLiveStateSaveStep aStep, const fs::path&) {
      if (aStep == lFailing) throw std::runtime_error("injected failure");
    });

    auto lSink = std::make_shared<TqtnRecordingMessageSink>();
    TqtnScopedMessageSink lScope(lSink);
    TqtnBoxAnswers lBoxes;
    lBoxes.Answer(QStringLiteral("btnSave"));
    EXPECT_EQ(qtnResolveUnsavedRides(lDir, TqtnUnsavedRidesMoment::Closing, nullptr), lWritten);
    EXPECT_EQ(lBoxes.Asked().size(), 1u);
    EXPECT_EQ(lDir.UserRidesModified(), !lWritten);
    EXPECT_EQ(ReadText(lRidesFile).find(lRide) == ReadText(lRidesFile).rfind(lRide), lWritten);
    ASSERT_EQ(lSink->Texts().size(), 1u);
    const std::string lText = lSink->Texts().front();
    EXPECT_EQ(lText.find("The custom rides could not be saved") == std::string::npos, lWritten) << lText;
    EXPECT_NE(lText.find(lWritten ? "the rides are saved" : "the rides are not saved"), std::string::npos) << lText;
    EXPECT_NE(lText.find("\"Dup\""), std::string::npos) << lText;
    EXPECT_NE(lText.find("injected failure"), std::string::npos) << lText;
  }
}

}  // namespace
}  // namespace qtn::test
