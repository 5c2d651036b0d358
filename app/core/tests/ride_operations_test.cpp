// The ride operations on a catalogue made in the test: starting, resuming,
// finishing and saving route rides, and the workout export.
#include "app/core/ride_operations.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <stdexcept>

#include "app/core/app_services.h"
#include "ridedata/ridelog/ride_log.h"
#include "ridedata/ridelog/tests/export_schemas.h"
#include "ridedata/rides/rlv_dir.h"
#include "ridedata/rides/tests/rides_test_support.h"
#include "ridedata/segments/segment_performance_data.h"
#include "ridedata/session/shared_session.h"
#include "support/crypto/program_keys.h"
#include "support/crypto/sha1.h"
#include "support/io/folders.h"
#include "support/text/display_texts.h"

namespace qtn::test {
namespace {

namespace fs = std::filesystem;

// 0124_Rolling is at hand always (streamed where its file is missing);
// 0125_Away only while its file lies in the video folder (a drive not
// mounted takes it away).
const char* cCatalogue = R"(<RIDES><VER>1</VER><VIDEO_LIST>
  <VIDEO VIDEO_NAME="0124_Rolling"><STATUS>ACTIVE</STATUS><SEG_LIST><SEG_GRP>
    <SEG NAME="Short" POWER_LEVEL="5" START="800" STOP="1500"/>
    <SEG NAME="Long" POWER_LEVEL="2" START="300" STOP="2600"/>
  </SEG_GRP></SEG_LIST></VIDEO>
  <VIDEO VIDEO_NAME="0125_Away"></VIDEO>
</VIDEO_LIST></RIDES>)";
constexpr const char* cRolling = "0124_Rolling";
constexpr const char* cAway = "0125_Away";

class TRecordingRenderer final : public IqtnRenderer {
 public:
  void SetRideIdle(bool aIdle) override { Idle = aIdle; }
  bool Idle = false;
};

// Text as a journal of moves names a file: each byte in two hex digits.
std::string Hex(std::string_view aText) {
  std::string lOut;
  for (const unsigned char c : aText) {
    lOut += "0123456789abcdef"[c >> 4];
    lOut += "0123456789abcdef"[c & 15];
  }
  return lOut;
}

// A journal of moves of the oldest layout: its rides file by path, the
// size and SHA-1 of the text saved there, and its moves ("move ..." lines).
std::string OldestJournal(const fs::path& aRides, const std::string& aText, const std::string& aMoves) {
  return "zelvo ride_state moves 1\nrides " + Hex(aRides.string()) + " " + std::to_string(aText.size()) + " " +
         yrn::yrnSha1Hex(aText) + "\n" + aMoves + "end\n";
}

// The files of a folder, sorted; a ride_state folder's stamp is none.
std::vector<fs::path> FilesIn(const fs::path& aFolder) {
  std::vector<fs::path> lFiles;
  if (!fs::exists(aFolder)) return lFiles;
  for (const auto& lEntry : fs::directory_iterator(aFolder))
    if (lEntry.path().filename() != TqtnLiveStateFiles::StampName) lFiles.push_back(lEntry.path());
  std::sort(lFiles.begin(), lFiles.end());
  return lFiles;
}

class TRideOpsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* lSource = std::getenv("ZELVO_SOURCE_DIR"))
      yrn::yrnSetProgramKeyFile(fs::path(lSource) / "config" / "keys.ini");
    WriteRoute(fRoot / "def" / "0124_Rolling.qtnd", 3000, [](double d) { return 100 + 10 * std::sin(d / 400); });
    WriteRoute(fRoot / "def" / "0125_Away.qtnd", 2800, [](double d) { return 300 + 20 * std::cos(d / 300); });
    WriteText(fRoot / "video" / "0125_Away.1080.mp4", "");
    WriteText(fRoot / "def" / qtnRlvCatalogueName, cCatalogue);
    fDir.SetDataFolder(fRoot / "def");
    fDir.SetVideoFolder(fRoot / "video");
    fUser.Defaults("Tester", 45000);
    fUser.NetId = 4711;
    fUser.Weight = 75;
    fUser.Bike1Mass = 8;
    fUser.Bike1CdA = 0.3f;
    WriteText(fRoot / "app" / "data" / "keep", "");
    fFolders.Initialize(true, fRoot / "app" / "zelvo", fRoot / "tmp");
    fStore = std::make_unique<TqtnSegmentPerformanceData>(&fFolders);
    fOps = std::make_unique<TqtnRideOperations>(fFolders, *fStore, [this] { return fUser; }, fRiding, &fRenderer);
  }

  std::unique_ptr<TqtnRlvRide> Ride() {
    for (std::int32_t i = 0; i < fDir.RideCount(); ++i)
      if (fDir.GetRide(i).Name() == "0124_Rolling") return fDir.GetRide(i).Clone();
    throw std::runtime_error("no ride");
  }

  // Copies aCount points of a simulated ride started at aStart (local
  // time) into aLog (committed live).
  void RidePoints(TqtnRlvRide& aRide, TqtnRideLog& aLog, int aCount, float aPower = 200, double aStart = 45000.5) {
    TqtnRideLog lSimulated;
    aRide.SimulateRideLog(aPower, lSimulated, fUser, aStart);
    ASSERT_GE(lSimulated.PointCount(), aCount);
    for (int i = 0; i < aCount; ++i) {
      aLog.AddPoint() = lSimulated.GetPoint(i);
      aLog.CommitPointCumulative();
    }
  }

  fs::path UserFolder(std::string_view aSub) { return fRoot / "app" / "data" / "users" / fUser.NetIdText() / aSub; }

  // The video of 0125_Away at hand or not (its file in the video folder or
  // on a drive not mounted); read at the next reading of the rides.
  void AwayAtHand(bool aAtHand) {
    const fs::path lVideo = fRoot / "video" / "0125_Away.1080.mp4", lUnmounted = fRoot / "unmounted.mp4";
    if (aAtHand && fs::exists(lUnmounted)) fs::rename(lUnmounted, lVideo);
    if (!aAtHand && fs::exists(lVideo)) fs::rename(lVideo, lUnmounted);
  }

  TScratch fRoot;
  TqtnRlvDir fDir{&fFolders};  // (the folders are set up before it is used)
  TqtnDataUser fUser;
  TqtnFolders fFolders;
  std::unique_ptr<TqtnSegmentPerformanceData> fStore;
  bool fRiding = false;
  TRecordingRenderer fRenderer;
  std::unique_ptr<TqtnRideOperations> fOps;
};

TEST_F(TRideOpsFixture, StartCreatesTheLiveFileUnderTheUsersRideState) {
  auto lRide = Ride();
  fOps->RideLoadPerformance(lRide.get(), true);
  ASSERT_TRUE(lRide->UserSet());
  TqtnRideLog lLog;
  fOps->RideStart(lLog, lRide.get(), true);
  EXPECT_TRUE(fRiding);
  const fs::path lFile = fOps->RideGetFileName(lRide.get());
  EXPECT_EQ(lFile, UserFolder("ride_state") / "0124_Rolling.ride_state");
  EXPECT_TRUE(fs::exists(lFile));
  EXPECT_EQ(lLog.Definition().PartCount(), 1);
  lLog.CloseFile();
}

TEST_F(TRideOpsFixture, ARideNameNeverLeavesTheRideStateFolder) {
  auto lRide = Ride();
  lRide->SetUser(fUser);
  lRide->SetName("../../escape/x");
  const fs::path lFile = fOps->RideGetFileName(lRide.get());
  EXPECT_EQ(lFile.parent_path(), UserFolder("ride_state"));
}

// Rides whose names were once made into one live file (blanks or dots at
// either end, a character that is replaced, the same first 200 bytes, no
// name at all): the unfinished ride of the first is neither resumed by the
// second nor wiped when the second starts afresh.
TEST_F(TRideOpsFixture, RidesWhoseNamesOnceMadeOneLiveFileKeepTheirOwnRides) {
  const std::string lLong(200, 'x');
  const std::pair<std::string, std::string> lPairs[] = {
      {"Col du Galibier", "Col du Galibier."},
      {"Col du Galibier.", "Col du Galibier"},
      {"a", " a"},
      {"a_b", "a/b"},
      {"a/b", "a:b"},
      {"a:b", "a*b"},
      {"a*b", "a\tb"},
      {"ride", "..."},
      {"...", ""},
      {"", "ride"},
      {lLong + std::string(100, 'a'), lLong + std::string(100, 'b')},
      {lLong, lLong + std::string(100, 'b')},
  };
  for (const auto& [lFirstName, lSecondName] : lPairs) {
    SCOPED_TRACE("\"" + lFirstName.substr(0, 20) + "\" / \"" + lSecondName.substr(0, 20) + "\"");
    auto lFirst = Ride();
    lFirst->SetName(lFirstName);
    lFirst->SetUser(fUser);
    auto lSecond = Ride();
    lSecond->SetName(lSecondName);
    lSecond->SetUser(fUser);
    EXPECT_NE(fOps->RideGetFileName(lFirst.get()), fOps->RideGetFileName(lSecond.get()));

    // The first is left unfinished after 40 points.
    TqtnRideLog lLog;
    fOps->RideStart(lLog, lFirst.get(), true);
    RidePoints(*lFirst, lLog, 40);
    const float lDistance = lLog.TotalDistance();
    lLog.CloseFile();

    // The second has nothing to resume, and starts afresh.
    TqtnRideLog lOther;
    EXPECT_FALSE(fOps->RideLoadState(lOther, lSecond.get()));
    EXPECT_FALSE(lSecond->Resumed());
    EXPECT_EQ(lOther.PointCount(), 0);
    fOps->RideStart(lOther, lSecond.get(), true);
    RidePoints(*lSecond, lOther, 12);
    fOps->RideAbandon(lOther, true);

    // The first's ride is still there.
    TqtnRideLog lResumed;
    EXPECT_TRUE(fOps->RideLoadState(lResumed, lFirst.get()));
    EXPECT_EQ(lResumed.PointCount(), 40);
    EXPECT_EQ(lResumed.TotalDistance(), lDistance);
    EXPECT_TRUE(lFirst->Resumed());
    EXPECT_EQ(FilesIn(UserFolder("ride_state")), std::vector<fs::path>{fOps->RideGetFileName(lFirst.get())});
    lResumed.CloseFile();
    fs::remove_all(UserFolder("ride_state"));
  }
}

// A ride of a name that can be a file name as it stands is resumed from the
// live file it always had: the name with ".ride_state".
TEST_F(TRideOpsFixture, AnUnfinishedRideOfAPlainNameIsResumedFromTheFileItHadBefore) {
  for (const std::string lName : {"Col du Galibier", "0124_Rolling", "ride", "a_b", "Ride_0001", "L'Alpe d'Huez"}) {
    SCOPED_TRACE(lName);
    auto lRide = Ride();
    lRide->SetName(lName);
    lRide->SetUser(fUser);
    const fs::path lFile = UserFolder("ride_state") / (lName + ".ride_state");
    fs::create_directories(lFile.parent_path());
    {
      TqtnRideLog lLog;
      TqtnRideLogDef lDefinition;
      lDefinition.SetParts(lRide->GetLogDefParts());
      lLog.CreateFile(lFile, 0, lDefinition);
      RidePoints(*lRide, lLog, 40);
      lLog.CloseFile();
    }
    TqtnRideLog lResumed;
    ASSERT_TRUE(fOps->RideLoadState(lResumed, lRide.get()));
    EXPECT_EQ(lResumed.PointCount(), 40);
    EXPECT_EQ(lResumed.FileName(), lFile);
    lResumed.DeleteFile();
  }
}

// Rows of exactly one name, as the rides files give them: a catalogue ride
// named like one of the rider's own, a name the rider's rides file lists
// twice, a rider's ride named like a video. Each row is taken from the list
// as the ride screen takes it (a clone). Whichever of two rows of a name is
// left unfinished after 40 points, the other has nothing to resume and its
// fresh start leaves that ride to be continued; the rider's first row of a
// name keeps the live file the name always had.
TEST_F(TRideOpsFixture, RowsOfOneNameNeverResumeOrWipeEachOthersUnfinishedRide) {
  const std::string lPart =
      R"(<PARTS_LIST><PART PART_NAME="0124_Rolling" PART_START="0" PART_STOP="2500"/></PARTS_LIST>)";
  std::string lCatalogue = cCatalogue;
  lCatalogue.replace(lCatalogue.find("</RIDES>"), 8,
                     R"(<RIDES_LIST><RIDE RIDE_NAME="Col du Galibier">)" + lPart + "</RIDE></RIDES_LIST></RIDES>");
  WriteText(fRoot / "def" / qtnRlvCatalogueName, lCatalogue);
  std::string lOwn = "<RIDES_DATABASE><VER>1</VER><RIDES_LIST>";
  for (const char* lName : {"Doubled", "Col du Galibier", "Doubled", "0124_Rolling"})
    lOwn += std::string("<RIDE RIDE_NAME=\"") + lName + "\">" + lPart + "</RIDE>";
  lOwn += "</RIDES_LIST></RIDES_DATABASE>";
  WriteText(fRoot / "video" / qtnRlvUserRidesName, lOwn);
  fDir.Reload();

  // The rows of a name, in list order, as clones with the rider set.
  const auto lRowsOf = [&](const std::string& aName) {
    std::vector<std::unique_ptr<TqtnRlvRide>> lRows;
    for (std::int32_t i = 0; i < fDir.RideCount(); ++i) {
      if (fDir.GetRide(i).Name() != aName) continue;
      lRows.push_back(fDir.GetRide(i).Clone());
      lRows.back()->SetUser(fUser);
    }
    return lRows;
  };
  struct TCase {
    std::string Name;
    std::size_t Keeper;  // the row that keeps "<name>.ride_state"
  };
  const TCase lCases[] = {{"Col du Galibier", 1}, {"Doubled", 0}, {"0124_Rolling", 1}};
  for (const TCase& lCase : lCases) {
    const auto lRows = lRowsOf(lCase.Name);
    ASSERT_EQ(lRows.size(), 2u) << lCase.Name;
    EXPECT_FALSE(lRows[lCase.Keeper]->IsStockRide()) << lCase.Name;
    EXPECT_EQ(fOps->RideGetFileName(lRows[lCase.Keeper].get()),
              UserFolder("ride_state") / (lCase.Name + ".ride_state"));
    EXPECT_NE(fOps->RideGetFileName(lRows[0].get()), fOps->RideGetFileName(lRows[1].get())) << lCase.Name;
    for (const auto& [lFirstIndex, lSecondIndex] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 0}}) {
      SCOPED_TRACE(lCase.Name + ": row " + std::to_string(lFirstIndex) + " left unfinished");
      TqtnRlvRide& lFirst = *lRows[lFirstIndex];
      TqtnRlvRide& lSecond = *lRows[lSecondIndex];

      TqtnRideLog lLog;
      fOps->RideStart(lLog, &lFirst, true);
      RidePoints(lFirst, lLog, 40);
      const float lDistance = lLog.TotalDistance();
      lLog.CloseFile();

      TqtnRideLog lOther;
      EXPECT_FALSE(fOps->RideLoadState(lOther, &lSecond));
      EXPECT_FALSE(lSecond.Resumed());
      fOps->RideStart(lOther, &lSecond, true);
      RidePoints(lSecond, lOther, 12);
      lOther.CloseFile();

      TqtnRideLog lResumed;
      ASSERT_TRUE(fOps->RideLoadState(lResumed, &lFirst));
      EXPECT_EQ(lResumed.PointCount(), 40);
      EXPECT_EQ(lResumed.TotalDistance(), lDistance);
      lResumed.DeleteFile();
      // The second's own unfinished ride is there to be continued too.
      TqtnRideLog lSecondResumed;
      EXPECT_TRUE(fOps->RideLoadState(lSecondResumed, &lSecond));
      EXPECT_EQ(lSecondResumed.PointCount(), 12);
      lSecondResumed.DeleteFile();
      EXPECT_EQ(FilesIn(UserFolder("ride_state")), std::vector<fs::path>{});
    }
  }
}

// A row of a name in the cases below: where it comes from ('v' the video,
// 'c' a catalogue ride, 'o' one of the rider's) and the stop of its one
// part over the video, which makes its definition (a video row covers the
// whole video).
struct TRowSpec {
  char Source;
  int Stop;
  const char* Video = cRolling;  // the video of its part
  bool operator==(const TRowSpec&) const = default;
};

enum class TRowsChange { DeleteInProgram, RenameInProgram, ByHand };

struct TRowsCase {
  const char* Title;
  std::vector<TRowSpec> Before;  // the rows of the name, in list order
  std::vector<int> Points;       // each row's unfinished ride (points), 0: none
  TRowsChange Change;
  std::size_t Row;               // the row deleted or renamed in the program (and saved)
  std::vector<TRowSpec> After;   // by hand or by a catalogue update: the rows the files list
  std::vector<int> Resumed;      // after a restart: what each row of the name resumes, 0: nothing
};

class TRowsOfOneName : public TRideOpsFixture {
 protected:
  // The name of the rows: the video's when a row is the video.
  static std::string NameOf(const std::vector<TRowSpec>& aRows) {
    return std::any_of(aRows.begin(), aRows.end(), [](const TRowSpec& r) { return r.Source == 'v'; }) ? "0124_Rolling"
                                                                                                       : "Dup";
  }

  // The line of a rides file of a ride of aName as aRow gives it.
  static std::string RideLine(const std::string& aName, const TRowSpec& aRow) {
    return "<RIDE RIDE_NAME=\"" + aName + "\"><PARTS_LIST><PART PART_NAME=\"" + aRow.Video +
           "\" PART_START=\"0\" PART_STOP=\"" + std::to_string(aRow.Stop) + "\"/></PARTS_LIST></RIDE>";
  }

  // The catalogue's and the rider's rides files listing aRows (and the
  // rider's lines aMoreOwn after them), then a reading of them as at a
  // start of the program.
  void ListRows(const std::string& aName, const std::vector<TRowSpec>& aRows, const std::string& aMoreOwn = "") {
    std::string lCatalogue, lOwn;
    for (const TRowSpec& lRow : aRows) {
      if (lRow.Source == 'c') lCatalogue += RideLine(aName, lRow);
      if (lRow.Source == 'o') lOwn += RideLine(aName, lRow);
    }
    std::string lFile = cCatalogue;
    lFile.replace(lFile.find("</RIDES>"), 8, "<RIDES_LIST>" + lCatalogue + "</RIDES_LIST></RIDES>");
    WriteText(fRoot / "def" / qtnRlvCatalogueName, lFile);
    WriteText(fRoot / "video" / qtnRlvUserRidesName,
              "<RIDES_DATABASE><VER>1</VER><RIDES_LIST>" + lOwn + aMoreOwn + "</RIDES_LIST></RIDES_DATABASE>");
    fDir.Reload();
  }

  // A ride of the rider's added in the list, as the ride list adds one.
  TqtnRlvRide& AddRow(const std::string& aName, const TRowSpec& aRow) {
    std::int32_t lIndex = 0;
    EXPECT_TRUE(fDir.FindLocalEntryByName(aRow.Video, lIndex));
    TqtnRlvRide& lRide = fDir.AddRide();
    lRide.SetName(aName);
    lRide.AddPart(fDir.GetLocalEntry(lIndex)).SetRange(0, static_cast<float>(aRow.Stop));
    return lRide;
  }

  std::vector<TqtnRlvRide*> RowsOf(const std::string& aName) {
    std::vector<TqtnRlvRide*> lRows;
    for (std::int32_t i = 0; i < fDir.RideCount(); ++i)
      if (fDir.GetRide(i).Name() == aName) lRows.push_back(&fDir.GetRide(i));
    return lRows;
  }

  // The row as the ride screen takes it: a clone with the rider set.
  std::unique_ptr<TqtnRlvRide> Taken(const TqtnRlvRide& aRow) {
    auto lClone = aRow.Clone();
    lClone->SetUser(fUser);
    return lClone;
  }

  // The points of the unfinished ride the row is offered; 0 when none.
  int Offered(const TqtnRlvRide& aRow) {
    auto lRide = Taken(aRow);
    TqtnRideLog lLog;
    const bool lResumed = fOps->RideLoadState(lLog, lRide.get());
    lLog.CloseFile();
    return lResumed ? lLog.PointCount() : 0;
  }

  // A start afresh (the ride screen's Start ride), left unfinished after aCount points.
  void RideAfresh(const TqtnRlvRide& aRow, int aCount) {
    auto lRide = Taken(aRow);
    TqtnRideLog lLog;
    fOps->RideStart(lLog, lRide.get(), true);
    RidePoints(*lRide, lLog, aCount);
    lLog.CloseFile();
  }
};

// Rows of one name, each with an unfinished ride or none: the rider's own
// rows, a doubled line, a ride of the rider's named like a catalogue ride
// or like the video. One row goes (deleted or renamed in the program and
// saved, or left out of the rides file by hand or by a catalogue update),
// rows are added before them, or the rides file is reordered by hand.
// After a restart every row resumes its own unfinished ride or none, never
// another's; a row with none starts afresh without wiping another's. Two
// identical lines of the rides file cannot be told apart once one is
// changed by hand: each of them resumes one of their rides, and both stay.
TEST_F(TRowsOfOneName, EachRowKeepsItsOwnUnfinishedRideWhileOthersComeAndGo) {
  using C = TRowsChange;
  const TRowSpec o25{'o', 2500}, o24{'o', 2400}, o23{'o', 2300}, c25{'c', 2500}, c23{'c', 2300}, v{'v', 0};
  const TRowsCase lCases[] = {
      {"three of the rider's, the first deleted", {o25, o24, o23}, {0, 40, 25}, C::DeleteInProgram, 0, {}, {40, 25}},
      {"three of the rider's, the first renamed", {o25, o24, o23}, {30, 40, 25}, C::RenameInProgram, 0, {}, {40, 25}},
      {"three of the rider's, the middle deleted", {o25, o24, o23}, {30, 40, 25}, C::DeleteInProgram, 1, {}, {30, 25}},
      {"three of the rider's, the first left out by hand", {o25, o24, o23}, {30, 40, 25}, C::ByHand, 0, {o24, o23},
       {40, 25}},
      {"three of the rider's, one added before them by hand", {o25, o24}, {30, 40}, C::ByHand, 0, {o23, o25, o24},
       {0, 30, 40}},
      {"three of the rider's, reordered by hand", {o25, o24, o23}, {30, 40, 25}, C::ByHand, 0, {o23, o25, o24},
       {25, 30, 40}},
      {"a doubled line, the first deleted", {o25, o25}, {40, 25}, C::DeleteInProgram, 0, {}, {25}},
      {"a doubled line, the first renamed", {o25, o25}, {40, 25}, C::RenameInProgram, 0, {}, {25}},
      {"a doubled line, the second deleted", {o25, o25}, {40, 25}, C::DeleteInProgram, 1, {}, {40}},
      {"a doubled line and another, the first deleted", {o25, o25, o24}, {40, 25, 30}, C::DeleteInProgram, 0, {},
       {25, 30}},
      {"a doubled line, one added before it by hand", {o25, o25}, {40, 25}, C::ByHand, 0, {o24, o25, o25},
       {0, 25, 40}},
      {"named like a catalogue ride, the rider's deleted", {c25, o24}, {40, 25}, C::DeleteInProgram, 1, {}, {40}},
      {"named like a catalogue ride, the rider's renamed", {c25, o24}, {40, 25}, C::RenameInProgram, 1, {}, {40}},
      {"named like a catalogue ride, the rider's left out by hand", {c25, o24}, {40, 25}, C::ByHand, 0, {c25}, {40}},
      {"the rider's named like a catalogue ride by hand", {c25}, {40}, C::ByHand, 0, {c25, o24}, {40, 0}},
      {"a catalogue update adds a ride of the name", {o24}, {25}, C::ByHand, 0, {c25, o24}, {0, 25}},
      {"a catalogue update adds one before the catalogue's", {c25, o24}, {40, 25}, C::ByHand, 0, {c23, c25, o24},
       {0, 40, 25}},
      {"a catalogue update drops the catalogue's", {c25, o24}, {40, 25}, C::ByHand, 0, {o24}, {25}},
      {"named like the video, the rider's deleted", {v, o24}, {40, 25}, C::DeleteInProgram, 1, {}, {40}},
      {"named like the video by hand", {v}, {40}, C::ByHand, 0, {v, o24}, {40, 0}},
  };
  for (const TRowsCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    fs::remove_all(UserFolder("ride_state"));
    const std::string lName = NameOf(lCase.Before);
    ListRows(lName, lCase.Before);
    std::vector<TqtnRlvRide*> lRows = RowsOf(lName);
    ASSERT_EQ(lRows.size(), lCase.Before.size());
    for (std::size_t i = 0; i < lRows.size(); ++i)
      if (lCase.Points[i] > 0) RideAfresh(*lRows[i], lCase.Points[i]);
    for (std::size_t i = 0; i < lRows.size(); ++i) ASSERT_EQ(Offered(*lRows[i]), lCase.Points[i]) << "row " << i;

    std::vector<TRowSpec> lAfter = lCase.After;
    switch (lCase.Change) {
      case C::DeleteInProgram:
      case C::RenameInProgram:
        if (lCase.Change == C::DeleteInProgram)
          fDir.DeleteRide(lRows[lCase.Row]);
        else
          lRows[lCase.Row]->SetName("Elsewhere");
        fDir.SaveUserRides();
        lAfter = lCase.Before;
        lAfter.erase(lAfter.begin() + static_cast<std::ptrdiff_t>(lCase.Row));
        fDir.Reload();
        break;
      case C::ByHand:
        ListRows(lName, lCase.After);
        break;
    }
    lRows = RowsOf(lName);
    ASSERT_EQ(lRows.size(), lCase.Resumed.size());
    std::vector<int> lOffered;
    for (TqtnRlvRide* lRow : lRows) lOffered.push_back(Offered(*lRow));
    // Identical lines changed by hand: one of their rides each.
    std::vector<int> lExpected = lCase.Resumed;
    if (lCase.Change == C::ByHand) {
      for (std::size_t i = 0; i < lAfter.size(); ++i) {
        for (std::size_t j = i + 1; j < lAfter.size(); ++j) {
          if (!(lAfter[i] == lAfter[j])) continue;
          if (lOffered[i] == lExpected[j] && lOffered[j] == lExpected[i]) std::swap(lExpected[i], lExpected[j]);
        }
      }
    }
    EXPECT_EQ(lOffered, lExpected);

    // A row offered nothing starts afresh: every other row's ride stays.
    for (std::size_t i = 0; i < lRows.size(); ++i)
      if (lOffered[i] == 0) RideAfresh(*lRows[i], 12);
    for (std::size_t i = 0; i < lRows.size(); ++i)
      EXPECT_EQ(Offered(*lRows[i]), lOffered[i] == 0 ? 12 : lOffered[i]) << "row " << i << " after fresh starts";
  }
}

// Rows A, A, Z of the rider's, each left unfinished; the first A (the
// one with "A.ride_state") renamed B, then Z renamed A (allowed: no row
// has the file of the name A then). At once and after the edits are saved
// and the program started again, the former Z resumes nothing (not the
// first A's ride) and starts afresh beside the others; the second A keeps
// its own ride.
TEST_F(TRowsOfOneName, ARideRenamedToANameAnotherRenamedRideLeftResumesNoneOfItsRides) {
  ListRows("A", {{'o', 2500}, {'o', 2400}});
  std::string lOwn = ReadText(fRoot / "video" / qtnRlvUserRidesName);
  lOwn.insert(lOwn.find("</RIDES_LIST>"),
              R"(<RIDE RIDE_NAME="Z"><PARTS_LIST><PART PART_NAME="0124_Rolling" PART_START="0" PART_STOP="2300"/></PARTS_LIST></RIDE>)");
  WriteText(fRoot / "video" / qtnRlvUserRidesName, lOwn);
  fDir.Reload();
  std::vector<TqtnRlvRide*> lA = RowsOf("A");
  TqtnRlvRide* lZ = RowsOf("Z").at(0);
  ASSERT_EQ(lA.size(), 2u);
  RideAfresh(*lA[0], 40);
  RideAfresh(*lA[1], 25);
  RideAfresh(*lZ, 15);
  lA[0]->SetName("B");
  lZ->SetName("A");
  EXPECT_EQ(Offered(*lZ), 0);
  EXPECT_EQ(Offered(*lA[1]), 25);
  RideAfresh(*lZ, 12);
  EXPECT_EQ(Offered(*lZ), 12);
  EXPECT_EQ(Offered(*lA[1]), 25);
  fDir.SaveUserRides();
  EXPECT_EQ(Offered(*lZ), 12);
  EXPECT_EQ(Offered(*lA[1]), 25);
  fDir.Reload();
  lA = RowsOf("A");
  ASSERT_EQ(lA.size(), 2u);
  EXPECT_EQ(Offered(*lA[0]), 25);
  EXPECT_EQ(Offered(*lA[1]), 12);
  EXPECT_EQ(Offered(*RowsOf("B").at(0)), 0);  // a renamed ride loses its unfinished ride
  EXPECT_EQ(fOps->RideGetFileName(Taken(*lA[0]).get()), UserFolder("ride_state") / "A.ride_state");
}

// The ride screen holds the chosen row's unfinished ride open (its log
// resumed) while the rider edits the list and saves it. Whichever row is
// chosen, the one renamed or deleted or another, its file moves with its
// row like any other: at once and after a restart every remaining row
// resumes its own ride, never the one a renamed or deleted row left, also
// where their definitions are alike (a doubled line). The held log then
// closes (another row chosen) or drops its file (Reset ride) where it now
// is, never the file that took its old name.
TEST_F(TRowsOfOneName, ARideHeldOpenAtTheSaveMovesWithItsRowAndTakesNoOnesPlace) {
  const TRowSpec o25{'o', 2500}, o24{'o', 2400}, o23{'o', 2300};
  struct TCase {
    const char* Title;
    std::vector<TRowSpec> Before;
    std::vector<int> Points;
    bool Rename;                // else deleted
    std::size_t Row;            // the row renamed or deleted
    std::size_t Held;           // the row the ride screen holds at the save
    bool Drop;                  // the held log then drops its file, else closes
    std::vector<int> Resumed;   // what each remaining row resumes
  };
  const TCase lCases[] = {
      {"a doubled line, the first renamed while held", {o25, o25}, {40, 25}, true, 0, 0, false, {25}},
      {"a doubled line, the first renamed while held, then dropped", {o25, o25}, {40, 25}, true, 0, 0, true, {25}},
      {"a doubled line, the first deleted while held, then dropped", {o25, o25}, {40, 25}, false, 0, 0, true, {25}},
      {"a doubled line, the first renamed while the second is held", {o25, o25}, {40, 25}, true, 0, 1, false, {25}},
      {"three of the rider's, the first deleted while the third is held", {o25, o24, o23}, {30, 40, 25}, false, 0, 2,
       false, {40, 25}},
      {"three of the rider's, the middle renamed while held", {o25, o24, o23}, {30, 40, 25}, true, 1, 1, false,
       {30, 25}},
  };
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    fs::remove_all(UserFolder("ride_state"));
    ListRows("Dup", lCase.Before);
    std::vector<TqtnRlvRide*> lRows = RowsOf("Dup");
    ASSERT_EQ(lRows.size(), lCase.Before.size());
    for (std::size_t i = 0; i < lRows.size(); ++i) RideAfresh(*lRows[i], lCase.Points[i]);
    auto lHeldRide = Taken(*lRows[lCase.Held]);
    TqtnRideLog lLog;
    ASSERT_TRUE(fOps->RideLoadState(lLog, lHeldRide.get()));
    if (lCase.Rename)
      lRows[lCase.Row]->SetName("Elsewhere");
    else
      fDir.DeleteRide(lRows[lCase.Row]);
    fDir.SaveUserRides();
    // The held log goes on: a point more, then closed or dropped.
    RidePoints(*lHeldRide, lLog, 1);
    if (lCase.Drop)
      lLog.DeleteFile();
    else
      lLog.CloseFile();
    std::vector<int> lExpected = lCase.Resumed;
    if (lCase.Held != lCase.Row) ++lExpected[lCase.Held > lCase.Row ? lCase.Held - 1 : lCase.Held];
    for (const bool lRestarted : {false, true}) {
      SCOPED_TRACE(lRestarted ? "after a restart" : "at once");
      if (lRestarted) fDir.Reload();
      lRows = RowsOf("Dup");
      std::vector<int> lOffered;
      for (TqtnRlvRide* lRow : lRows) lOffered.push_back(Offered(*lRow));
      EXPECT_EQ(lOffered, lExpected);
    }
  }
}

// The rider's rows of two names (two of them alike) and a catalogue ride
// named like them, ridden, deleted, renamed and saved in a random order
// and checked against a model after every step (a save is followed by a
// start of the program): a row with an unfinished ride resumes that one;
// a row with none resumes nothing, or what a renamed or deleted ride of
// the same definition left (the only row of a name: of any definition,
// as a ride of that name always was); no row resumes a ride another row
// holds.
TEST_F(TRowsOfOneName, RowsRiddenDeletedRenamedAndSavedInTheProgramFollowAModel) {
  struct TRow {
    std::string Name;
    char Source;
    int Stop;
    int Ride = 0;
    TqtnRlvRide* Row = nullptr;
  };
  struct TRide {
    int Stop;
    bool Held = true;  // by the row that started it
    bool Gone = false;  // written over by the row it was offered to
  };
  for (const unsigned lSeed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(lSeed));
    fs::remove_all(UserFolder("ride_state"));
    ListRows("A", {{'c', 2500}, {'o', 2500}, {'o', 2400}, {'o', 2400}, {'o', 2500}, {'o', 2300}});
    std::vector<TRow> lRows;
    for (TqtnRlvRide* lRow : RowsOf("A"))
      lRows.push_back({"A", lRow->CatalogueRide() ? 'c' : 'o', static_cast<int>(lRow->GetPart(0).Stop()), 0, lRow});
    std::map<int, TRide> lRides;
    int lNext = 11;
    std::mt19937 lRandom(lSeed);
    const auto lPick = [&](bool aOwnOnly) -> TRow* {
      std::vector<TRow*> lChoice;
      for (TRow& lRow : lRows)
        if (!aOwnOnly || lRow.Source == 'o') lChoice.push_back(&lRow);
      if (lChoice.empty()) return nullptr;
      return lChoice[std::uniform_int_distribution<std::size_t>(0, lChoice.size() - 1)(lRandom)];
    };
    const auto lLeave = [&](TRow& aRow) {
      if (aRow.Ride != 0) lRides[aRow.Ride].Held = false;
      aRow.Ride = 0;
    };
    const auto lCheck = [&](const std::string& aStep) {
      for (const TRow& lRow : lRows) {
        const int lOffered = Offered(*lRow.Row);
        const std::size_t lOfName = static_cast<std::size_t>(
            std::count_if(lRows.begin(), lRows.end(), [&](const TRow& r) { return r.Name == lRow.Name; }));
        if (lRow.Ride != 0) {
          EXPECT_EQ(lOffered, lRow.Ride) << aStep;
        } else if (lOffered != 0) {
          const TRide& lLeft = lRides.at(lOffered);
          EXPECT_FALSE(lLeft.Held) << aStep << ": row of " << lRow.Stop << " resumes " << lOffered;
          EXPECT_FALSE(lLeft.Gone) << aStep;
          if (lOfName > 1) {
            EXPECT_EQ(lLeft.Stop, lRow.Stop) << aStep << ": resumes " << lOffered;
          }
        }
      }
    };
    for (int lStep = 0; lStep < 30 && !HasFailure(); ++lStep) {
      const int lAction = std::uniform_int_distribution<int>(0, 9)(lRandom);
      std::string lWhat;
      if (lAction < 5) {
        TRow* lRow = lPick(false);
        const int lOffered = Offered(*lRow->Row);
        if (lOffered != 0 && lOffered != lRow->Ride) lRides.at(lOffered).Gone = true;
        if (lRow->Ride != 0) lRides.at(lRow->Ride).Gone = true;
        RideAfresh(*lRow->Row, lNext);
        lRow->Ride = lNext;
        lRides[lNext] = {lRow->Stop};
        lWhat = "ride " + std::to_string(lNext++) + " on a row of " + std::to_string(lRow->Stop);
      } else if (lAction < 6) {
        TRow* lRow = lPick(true);
        if (!lRow) continue;
        lWhat = "delete the row of " + std::to_string(lRow->Stop) + " holding " + std::to_string(lRow->Ride);
        lLeave(*lRow);
        fDir.DeleteRide(lRow->Row);
        lRows.erase(lRows.begin() + (lRow - lRows.data()));
      } else if (lAction < 8) {
        TRow* lRow = lPick(true);
        if (!lRow) continue;
        const std::string lTo = lRow->Name == "A" ? "B" : "A";
        // The ride list refuses a name whose file another row has.
        bool lTaken = false;
        for (const TRow& lOther : lRows) lTaken = lTaken || lOther.Row->LiveStateKey() == lTo;
        if (lTaken) continue;
        lWhat = "rename the row of " + std::to_string(lRow->Stop) + " holding " + std::to_string(lRow->Ride) +
                " to " + lTo;
        lLeave(*lRow);
        lRow->Row->SetName(lTo);
        lRow->Name = lTo;
      } else {
        lWhat = "save and start again";
        fDir.SaveUserRides();
        lCheck(lWhat + " (saved)");
        fDir.Reload();
        // The rows come back sorted by name, each name's in list order.
        std::stable_sort(lRows.begin(), lRows.end(), [](const TRow& a, const TRow& b) { return a.Name < b.Name; });
        std::vector<TqtnRlvRide*> lListed = RowsOf("A");
        for (TqtnRlvRide* lRow : RowsOf("B")) lListed.push_back(lRow);
        ASSERT_EQ(lListed.size(), lRows.size());
        for (std::size_t i = 0; i < lRows.size(); ++i) {
          ASSERT_EQ(lListed[i]->Name(), lRows[i].Name);
          ASSERT_EQ(static_cast<int>(lListed[i]->GetPart(0).Stop()), lRows[i].Stop);
          lRows[i].Row = lListed[i];
        }
      }
      lCheck(lWhat);
    }
  }
}

// Rows of a doubled line, the first ridden, then deleted or renamed in the
// list and not saved. Choosing the second offers it nothing and moves no
// file, and its fresh start writes a file of its own; after a Discard (a
// close without saving or a kill alike: the rides are read again) the
// first resumes its own ride and the second its own.
TEST_F(TRowsOfOneName, ChoosingARideMovesNoFileAndADiscardLeavesEachRowItsOwn) {
  for (const bool lRename : {false, true}) {
    SCOPED_TRACE(lRename ? "the first renamed" : "the first deleted");
    fs::remove_all(UserFolder("ride_state"));
    ListRows("Dup", {{'o', 2500}, {'o', 2500}});
    std::vector<TqtnRlvRide*> lRows = RowsOf("Dup");
    ASSERT_EQ(lRows.size(), 2u);
    RideAfresh(*lRows[0], 40);
    const std::vector<fs::path> lBefore = FilesIn(UserFolder("ride_state"));
    if (lRename)
      lRows[0]->SetName("Elsewhere");
    else
      fDir.DeleteRide(lRows[0]);
    EXPECT_EQ(Offered(*lRows[1]), 0);
    if (lRename) {
      EXPECT_EQ(Offered(*lRows[0]), 0);
    }
    EXPECT_EQ(FilesIn(UserFolder("ride_state")), lBefore);
    RideAfresh(*lRows[1], 12);
    const std::vector<fs::path> lAfter = FilesIn(UserFolder("ride_state"));
    EXPECT_EQ(lAfter.size(), 2u);
    EXPECT_TRUE(std::includes(lAfter.begin(), lAfter.end(), lBefore.begin(), lBefore.end()));
    fDir.Reload();
    lRows = RowsOf("Dup");
    ASSERT_EQ(lRows.size(), 2u);
    EXPECT_EQ(Offered(*lRows[0]), 40);
    EXPECT_EQ(Offered(*lRows[1]), 12);
  }
}

// Two catalogue rides named alike with the same parts, ridden for 11 and
// 12 points; the first deleted or renamed in the list and the rides saved.
// The catalogue file is not the rider's, so the row comes back at the next
// reading as it was: each row keeps its own unfinished ride, at once and
// after a restart.
TEST_F(TRowsOfOneName, ACatalogueRowDeletedOrRenamedAndSavedComesBackWithItsOwnRide) {
  for (const bool lRename : {false, true}) {
    SCOPED_TRACE(lRename ? "the first renamed" : "the first deleted");
    fs::remove_all(UserFolder("ride_state"));
    ListRows("A", {{'c', 2500}, {'c', 2500}});
    std::vector<TqtnRlvRide*> lRows = RowsOf("A");
    ASSERT_EQ(lRows.size(), 2u);
    RideAfresh(*lRows[0], 11);
    RideAfresh(*lRows[1], 12);
    if (lRename)
      lRows[0]->SetName("Elsewhere");
    else
      fDir.DeleteRide(lRows[0]);
    fDir.SaveUserRides();
    EXPECT_EQ(Offered(*RowsOf("A").at(0)), 12);
    fDir.Reload();
    lRows = RowsOf("A");
    ASSERT_EQ(lRows.size(), 2u);
    EXPECT_EQ(Offered(*lRows[0]), 11);
    EXPECT_EQ(Offered(*lRows[1]), 12);
  }
}

// The unfinished rides kept in the ride_state folder's set-aside folder:
// their points, sorted.
std::vector<int> SetAsideRides(const fs::path& aRideState) {
  std::vector<int> lPoints;
  for (const fs::path& lFile : FilesIn(aRideState / TqtnLiveStateSave::SetAsideFolderName)) {
    const std::optional<std::int64_t> lWritten = TqtnRideLog::LiveFileWrittenPoints(lFile);
    lPoints.push_back(lWritten ? static_cast<int>(*lWritten) : -1);
  }
  std::sort(lPoints.begin(), lPoints.end());
  return lPoints;
}

enum class TRowEdit { Delete, Rename, EditPart };

// A row deleted, renamed or its part edited in the program, and saved: its
// unfinished ride is set aside, kept whole in the set-aside folder, and
// offered to no row: not to a row whose own ride was reset (dropped, as
// Reset ride does), not at a fresh start nor after a restart; no row's
// ride is rewritten by another's. Rides of fewer than 11 points are not
// kept, as a resume keeps none. The same where the rows' video is not at
// hand when the row is deleted or renamed and saved (the program started
// without it): at once, and after a restart with the video back.
TEST_F(TRowsOfOneName, ARideASaveSetsAsideIsNeverOfferedToAnotherRow) {
  using E = TRowEdit;
  const TRowSpec o25{'o', 2500}, c25{'c', 2500}, a25{'o', 2500, cAway};
  struct TCase {
    const char* Title;
    std::vector<TRowSpec> Rows;
    std::vector<int> Points;
    E Edit;
    std::size_t Row;
    std::vector<int> SetAside;  // what the set-aside folder holds after the save
    bool Away = false;          // the video not at hand from before the edit to the save
  };
  const TCase lCases[] = {
      {"three alike, the first renamed", {o25, o25, o25}, {30, 40, 25}, E::Rename, 0, {30}},
      {"three alike, the first deleted", {o25, o25, o25}, {30, 40, 25}, E::Delete, 0, {30}},
      {"three alike, the first's part edited", {o25, o25, o25}, {30, 40, 25}, E::EditPart, 0, {30}},
      {"three alike, the last deleted", {o25, o25, o25}, {30, 40, 25}, E::Delete, 2, {25}},
      {"three alike, the first renamed with a ride of 3 points", {o25, o25, o25}, {3, 40, 25}, E::Rename, 0, {}},
      {"the rider's named like a catalogue ride, renamed", {c25, o25}, {40, 25}, E::Rename, 1, {25}},
      {"the rider's named like a catalogue ride, deleted", {c25, o25}, {40, 25}, E::Delete, 1, {25}},
      {"a name only one ride has, deleted", {o25}, {30}, E::Delete, 0, {30}},
      {"a doubled line over a video not at hand, the first deleted", {a25, a25}, {40, 25}, E::Delete, 0, {40}, true},
      {"a doubled line over a video not at hand, the first renamed", {a25, a25}, {40, 25}, E::Rename, 0, {40}, true},
      {"three alike over a video not at hand, the middle deleted", {a25, a25, a25}, {30, 40, 25}, E::Delete, 1, {40},
       true},
      {"a name only one ride has, over a video not at hand, deleted", {a25}, {30}, E::Delete, 0, {30}, true},
  };
  const fs::path lFolder = UserFolder("ride_state");
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    fs::remove_all(lFolder);
    AwayAtHand(true);
    ListRows("Dup", lCase.Rows);
    std::vector<TqtnRlvRide*> lRows = RowsOf("Dup");
    ASSERT_EQ(lRows.size(), lCase.Rows.size());
    for (std::size_t i = 0; i < lRows.size(); ++i) RideAfresh(*lRows[i], lCase.Points[i]);
    if (lCase.Away) {
      AwayAtHand(false);
      fDir.Reload();
      lRows = RowsOf("Dup");
    }
    switch (lCase.Edit) {
      case E::Delete:
        fDir.DeleteRide(lRows[lCase.Row]);
        break;
      case E::Rename:
        lRows[lCase.Row]->SetName("Elsewhere");
        break;
      case E::EditPart:
        lRows[lCase.Row]->GetPart(0).SetRange(0, 2200);
        break;
    }
    fDir.SaveUserRides();
    EXPECT_EQ(SetAsideRides(lFolder), lCase.SetAside);
    std::vector<int> lOwn = lCase.Points;
    if (lCase.Edit == E::EditPart)
      lOwn[lCase.Row] = 0;
    else
      lOwn.erase(lOwn.begin() + static_cast<std::ptrdiff_t>(lCase.Row));
    for (const bool lRestarted : {false, true}) {
      SCOPED_TRACE(lRestarted ? "after a restart" : "at once");
      if (lRestarted) {
        AwayAtHand(true);
        fDir.Reload();
      }
      lRows = RowsOf("Dup");
      ASSERT_EQ(lRows.size(), lOwn.size());
      std::vector<int> lOffered;
      for (const TqtnRlvRide* lRow : lRows) lOffered.push_back(Offered(*lRow));
      EXPECT_EQ(lOffered, lOwn);
      for (const TqtnRlvRide* lRow : RowsOf("Elsewhere")) EXPECT_EQ(Offered(*lRow), 0);
    }
    // Each row's ride reset (its own dropped): it is offered nothing, and a
    // fresh start is its own.
    for (std::size_t i = 0; i < lRows.size(); ++i) {
      auto lRide = Taken(*lRows[i]);
      TqtnRideLog lLog;
      if (fOps->RideLoadState(lLog, lRide.get())) lLog.DeleteFile();
      lLog.CloseFile();
      EXPECT_EQ(Offered(*lRows[i]), 0) << "row " << i << " reset";
    }
    for (std::size_t i = 0; i < lRows.size(); ++i) RideAfresh(*lRows[i], 12 + static_cast<int>(i));
    fDir.Reload();
    lRows = RowsOf("Dup");
    for (std::size_t i = 0; i < lRows.size(); ++i) EXPECT_EQ(Offered(*lRows[i]), 12 + static_cast<int>(i));
    EXPECT_EQ(SetAsideRides(lFolder), lCase.SetAside);
  }
}

// Many rounds of riding a row of a shared name for 11 points, editing its
// part and saving, far more than a name has places: every save and every
// start works, the ride_state folder keeps a file per row, and every ride
// is kept in the set-aside folder. (A round's ride is a copy of one ridden
// once for each of the two parts the rounds give the row, where a start
// of the row would write, with the blank records a resume adds back cut,
// so that the rounds' rides take little room and time.)
TEST_F(TRowsOfOneName, ManyEditAndSaveRoundsNeverKeepARiderFromSavingOrStarting) {
  constexpr int cRounds = TqtnLiveStateFiles::MostPlaces + 4;
  constexpr int cPoints = TqtnRideLog::MinimumPoints;
  const fs::path lFolder = UserFolder("ride_state");
  ListRows("Dup", {{'o', 2500}, {'o', 2400}});
  RideAfresh(*RowsOf("Dup").at(1), 25);
  std::map<int, fs::path> lRidden;  // a ride of the row per stop of its part
  for (int lRound = 0; lRound < cRounds && !HasFailure(); ++lRound) {
    TqtnRlvRide& lRow = *RowsOf("Dup").at(0);
    auto lRide = Taken(lRow);
    const int lStop = static_cast<int>(lRow.GetPart(0).Stop());
    TqtnLiveStateChoice lChoice;
    ASSERT_NO_THROW(lChoice = fOps->LiveStateChoice(*lRide)) << "round " << lRound;
    ASSERT_TRUE(lChoice.Resume.empty()) << "round " << lRound;
    if (!lRidden.count(lStop)) {
      TqtnRideLog lLog;
      lLog.SetSyncFunction([](int) { return 0; });
      fOps->RideStart(lLog, lRide.get(), true);
      RidePoints(*lRide, lLog, cPoints);
      lLog.CloseFile();
      fs::resize_file(lChoice.Start, TqtnRideLog::HeaderSize + 4 + 20 + 65 * (cPoints + 1));
      lRidden[lStop] = fRoot / ("ridden-" + std::to_string(lStop));
      fs::copy_file(lChoice.Start, lRidden[lStop]);
    } else {
      fs::copy_file(lRidden[lStop], lChoice.Start);
    }
    lRow.GetPart(0).SetRange(0, static_cast<float>(2000 + lRound % 2));
    ASSERT_NO_THROW(fDir.SaveUserRides()) << "round " << lRound;
  }
  EXPECT_EQ(SetAsideRides(lFolder), std::vector<int>(static_cast<std::size_t>(cRounds), cPoints));
  std::size_t lTop = 0;
  for (const fs::path& lFile : FilesIn(lFolder)) lTop += lFile.extension() == ".ride_state" ? 1 : 0;
  EXPECT_EQ(lTop, 1u);
  fDir.Reload();
  EXPECT_EQ(Offered(*RowsOf("Dup").at(1)), 25);
  EXPECT_EQ(Offered(*RowsOf("Dup").at(0)), 0);
  EXPECT_NO_THROW(RideAfresh(*RowsOf("Dup").at(0), 12));
  EXPECT_EQ(Offered(*RowsOf("Dup").at(0)), 12);
}

// Rows of one name and one definition, only one of them ridden (30
// points), its parts then edited in the program (its stop). Before the
// save no other row is offered that ride (a catalogue row of that name
// and definition neither), and a fresh start of another row leaves it;
// undoing the edit gives the row its own ride back, and a save then keeps
// it; a save of the edit sets the ride aside, and no row is offered it,
// after a restart too. The same where the other row is the one ridden and
// edited.
TEST_F(TRowsOfOneName, AnEditedRowKeepsItsRideForItself) {
  const TRowSpec o25{'o', 2500}, c25{'c', 2500};
  struct TCase {
    const char* Title;
    std::vector<TRowSpec> Rows;
    std::size_t Edited;  // the row ridden and edited
    std::size_t Other;   // a row that starts afresh before the save
  };
  const TCase lCases[] = {
      {"two of the rider's, the first edited", {o25, o25}, 0, 1},
      {"two of the rider's, the second edited", {o25, o25}, 1, 0},
      {"the rider's and a catalogue ride alike, the rider's edited", {c25, o25}, 1, 0},
  };
  const fs::path lFolder = UserFolder("ride_state");
  for (const TCase& lCase : lCases) {
    for (const bool lUndo : {false, true}) {
      SCOPED_TRACE(std::string(lCase.Title) + (lUndo ? ", the edit undone" : ", the edit saved"));
      fs::remove_all(lFolder);
      ListRows("A", lCase.Rows);
      std::vector<TqtnRlvRide*> lRows = RowsOf("A");
      ASSERT_EQ(lRows.size(), 2u);
      RideAfresh(*lRows[lCase.Edited], 30);
      lRows[lCase.Edited]->GetPart(0).SetRange(0, 2200);
      EXPECT_EQ(Offered(*lRows[lCase.Other]), 0) << "the other row before the save";
      EXPECT_EQ(Offered(*lRows[lCase.Edited]), 0) << "the edited row, its definition now another";
      RideAfresh(*lRows[lCase.Other], 12);
      EXPECT_EQ(Offered(*lRows[lCase.Other]), 12);
      if (lUndo) {
        lRows[lCase.Edited]->GetPart(0).SetRange(0, 2500);
        EXPECT_EQ(Offered(*lRows[lCase.Edited]), 30) << "the edit undone";
      }
      if (lCase.Rows[lCase.Edited].Source == 'o') fDir.SaveUserRides();
      EXPECT_EQ(SetAsideRides(lFolder), lUndo ? std::vector<int>{} : std::vector<int>{30});
      for (const bool lRestarted : {false, true}) {
        SCOPED_TRACE(lRestarted ? "after a restart" : "at once");
        if (lRestarted) fDir.Reload();
        lRows = RowsOf("A");
        ASSERT_EQ(lRows.size(), 2u);
        EXPECT_EQ(Offered(*lRows[lCase.Other]), 12);
        EXPECT_EQ(Offered(*lRows[lCase.Edited]), lUndo ? 30 : 0);
      }
    }
  }
}

// Rows of one name over a video whose route file is missing too (its
// definition is not known), each ridden, and a row over another video.
// Whichever other row is deleted or renamed and saved, each row of the
// unknown definition keeps what it owns (offered to it, to no other row,
// and never set aside), at once, after a restart, and once the route file
// and the video are back; the ride of the row deleted is set aside.
TEST_F(TRowsOfOneName, ARowWhoseRouteFileIsMissingTooKeepsWhatItOwns) {
  const TRowSpec a25{'o', 2500, cAway}, o24{'o', 2400};
  struct TCase {
    const char* Title;
    bool Rename;  // else deleted
    std::size_t Row;
    std::vector<int> Kept;      // what the rows of the name are offered after the save
    std::vector<int> SetAside;  // and what is set aside
  };
  const TCase lCases[] = {
      {"the row over another video deleted", false, 2, {40, 25}, {30}},
      {"the row over another video renamed", true, 2, {40, 25}, {30}},
      {"the first row of the unknown definition deleted", false, 0, {25, 30}, {40}},
  };
  const fs::path lFolder = UserFolder("ride_state");
  const fs::path lRoute = fRoot / "def" / "0125_Away.qtnd", lMissing = fRoot / "route-away";
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    fs::remove_all(lFolder);
    AwayAtHand(true);
    ListRows("Dup", {a25, a25, o24});
    std::vector<TqtnRlvRide*> lRows = RowsOf("Dup");
    ASSERT_EQ(lRows.size(), 3u);
    const std::vector<int> lPoints = {40, 25, 30};
    for (std::size_t i = 0; i < lRows.size(); ++i) RideAfresh(*lRows[i], lPoints[i]);
    AwayAtHand(false);
    fs::rename(lRoute, lMissing);
    fDir.Reload();
    lRows = RowsOf("Dup");
    ASSERT_EQ(lRows.size(), 3u);
    for (std::size_t i = 0; i < lRows.size(); ++i) EXPECT_EQ(Offered(*lRows[i]), lPoints[i]) << "row " << i;
    if (lCase.Rename)
      lRows[lCase.Row]->SetName("Elsewhere");
    else
      fDir.DeleteRide(lRows[lCase.Row]);
    fDir.SaveUserRides();
    EXPECT_EQ(SetAsideRides(lFolder), lCase.SetAside);
    for (const int lStep : {0, 1, 2}) {
      SCOPED_TRACE(lStep == 0 ? "at once" : lStep == 1 ? "after a restart" : "with the route file and video back");
      if (lStep == 2) {
        fs::rename(lMissing, lRoute);
        AwayAtHand(true);
      }
      if (lStep > 0) fDir.Reload();
      std::vector<int> lOffered;
      for (const TqtnRlvRide* lRow : RowsOf("Dup")) lOffered.push_back(Offered(*lRow));
      EXPECT_EQ(lOffered, lCase.Kept);
      for (const TqtnRlvRide* lRow : RowsOf("Elsewhere")) EXPECT_EQ(Offered(*lRow), 0);
      EXPECT_EQ(SetAsideRides(lFolder), lCase.SetAside);
    }
  }
}

// What the version of the program before the set-aside folder (cc9b7f9)
// left in a ride_state folder: "Same" three times in the rider's rides
// file, one definition, ridden 19, 30 and 25 points, the first renamed
// "Renamed" (or deleted) and the rides saved. Its files, as it named them
// (it gave the keeper of the name place 0, the others places 1 and 2):
struct TOlderFile {
  const char* Name;
  int Points;
};
const TOlderFile cOlderFolder[] = {
    {"Same.ride_state", 30},                          // the second row's, now the first's
    {"Same_own_0~14b562e673dd80ab..ride_state", 19},  // the renamed row's, out of the way
    {"Same_own_1~cfbf1a728ab85131..ride_state", 25},  // the third row's, now the second's
};
// The same save killed at its fourth move (the first parked file to its
// new place): its journal (of that version's layout) and parked files.
struct TOlderMove {
  const char* Parked;
  int Points;
  const char* From;
  const char* To;
};
const TOlderMove cOlderJournal[] = {
    {".parked-0", 30, "Same_own_1~cfbf1a728ab85131..ride_state", "Same.ride_state"},
    {".parked-1", 25, "Same_own_2~4452f4b77ce2c1fd..ride_state", "Same_own_1~cfbf1a728ab85131..ride_state"},
    {".parked-2", 19, "Same.ride_state", "Same_own_0~14b562e673dd80ab..ride_state"},
};

// Such a folder (after the rename, after the delete, and after the save
// killed and finished by this version) read by this version: at its first
// start the renamed or deleted row's ride, at a name that is no row's key,
// is set aside and the rider is told once; every row resumes its own.
// The row whose own ride lies beside it is then reset, chosen again (it is
// offered nothing), ridden afresh and finished: the renamed row's finished
// ride (its saved copy, written when it was stopped) keeps its bytes.
// Later starts set nothing more aside.
TEST_F(TRowsOfOneName, RidesAnOlderVersionLeftAtNamesNoRowHasAreSetAsideOnce) {
  const TRowSpec o25{'o', 2500};
  const fs::path lFolder = UserFolder("ride_state"), lRides = UserFolder("rides");
  for (const std::string lCase : {"renamed", "deleted", "renamed, the save killed at its fourth move"}) {
    SCOPED_TRACE(lCase);
    const bool lKilled = lCase.find("killed") != std::string::npos;
    fs::remove_all(lFolder);
    fs::remove_all(lRides);
    ListRows("Same", {o25, o25}, lCase == "deleted" ? "" : RideLine("Renamed", o25));
    for (const std::int32_t lPlace : {0, 1, 2})
      ASSERT_EQ(TqtnRideLog::LiveFilePath({}, TqtnRlvRide::LiveStateKeyOf("Same", "own", lPlace)).string(),
                std::vector<std::string>({cOlderFolder[1].Name, cOlderFolder[2].Name, cOlderJournal[1].From})[lPlace]);
    // The folder as that version left it, each ride ridden at its own time.
    fs::create_directories(lFolder);
    auto lSame = Taken(*RowsOf("Same").at(0));
    TqtnRideLogDef lDefinition;
    lDefinition.SetParts(lSame->GetLogDefParts());
    fs::path lRenamedRide;
    for (const TOlderFile& lFile : cOlderFolder) {
      fs::path lAt = lFolder / lFile.Name;
      if (lKilled)
        for (const TOlderMove& lMove : cOlderJournal)
          if (lMove.To == std::string(lFile.Name)) lAt = lFolder / lMove.Parked;
      TqtnRideLog lLog;
      lLog.SetSyncFunction([](int) { return 0; });
      lLog.CreateFile(lAt, 0, lDefinition);
      RidePoints(*lSame, lLog, lFile.Points, 200, 44000.5 + lFile.Points);
      if (lFile.Points == 19) {
        // Stopped: its saved copy is written, its live file kept.
        fOps->RideFinish(lLog, fUser, lSame.get(), false);
        lRenamedRide = fOps->RideGetLogFileName(lLog, fUser, "_R01");
      }
      lLog.CloseFile();
    }
    if (lKilled) {
      std::string lMoves;
      for (const TOlderMove& lMove : cOlderJournal)
        lMoves += "move " + Hex(lMove.Parked) + " " + Hex(lMove.From) + " " + Hex(lMove.To) + "\n";
      WriteText(lFolder / TqtnLiveStateSave::JournalName,
                OldestJournal(fDir.GetUserRidesFileName(), ReadText(fDir.GetUserRidesFileName()), lMoves));
    }
    const std::string lRenamedBytes = ReadText(lRenamedRide);

    // The first start of this version.
    fDir.Reload();
    const std::string lTold = fDir.TakeUserRidesMessage();
    EXPECT_NE(lTold.find(cOlderFolder[1].Name), std::string::npos) << lTold;
    EXPECT_NE(lTold.find((lFolder / TqtnLiveStateSave::SetAsideFolderName).string()), std::string::npos) << lTold;
    EXPECT_EQ(SetAsideRides(lFolder), std::vector<int>{19});
    std::vector<TqtnRlvRide*> lRows = RowsOf("Same");
    ASSERT_EQ(lRows.size(), 2u);
    EXPECT_EQ(Offered(*lRows[0]), 30);
    EXPECT_EQ(Offered(*lRows[1]), 25);
    fDir.Reload();
    EXPECT_EQ(fDir.TakeUserRidesMessage(), "");

    // The second row reset (its own ride dropped), chosen again, ridden
    // afresh and finished.
    {
      auto lRide = Taken(*RowsOf("Same").at(1));
      TqtnRideLog lLog;
      ASSERT_TRUE(fOps->RideLoadState(lLog, lRide.get()));
      lLog.DeleteFile();
    }
    EXPECT_EQ(Offered(*RowsOf("Same").at(1)), 0);
    {
      auto lRide = Taken(*RowsOf("Same").at(1));
      TqtnRideLog lLog;
      fOps->RideStart(lLog, lRide.get(), true);
      RidePoints(*lRide, lLog, 14);
      fOps->RideFinish(lLog, fUser, lRide.get(), false);
      lLog.CloseFile();
    }
    EXPECT_EQ(ReadText(lRenamedRide), lRenamedBytes);
    EXPECT_EQ(FilesIn(lRides).size(), 2u);
    fDir.Reload();
    EXPECT_EQ(fDir.TakeUserRidesMessage(), "");
    lRows = RowsOf("Same");
    EXPECT_EQ(Offered(*lRows[0]), 30);
    EXPECT_EQ(Offered(*lRows[1]), 14);
    EXPECT_EQ(SetAsideRides(lFolder), std::vector<int>{19});
  }
}

// A name's unfinished rides are looked for by their files' digests only
// where a file in the folder starts with the part of the name those files
// keep: a ride of a name of a megabyte or more, at another source's place,
// is found whether the name starts with dots or not (however many), and a
// name of other first bytes, or of the same first bytes and another end,
// finds nothing of it.
TEST_F(TRowsOfOneName, ARideOfAMegabyteLongNameIsFoundAtAnyPlace) {
  const TRowSpec o25{'o', 2500};
  ListRows("Long", {o25});
  auto lLong = Taken(*RowsOf("Long").at(0));
  TqtnRideLogDef lDefinition;
  lDefinition.SetParts(lLong->GetLogDefParts());
  const fs::path lFolder = UserFolder("ride_state");
  const std::string lMega(1 << 20, 'L');
  for (const std::string& lName :
       {lMega, std::string(1000, '.') + lMega, std::string(5000, '.') + lMega, std::string(4097, 'L')}) {
    SCOPED_TRACE(lName.size());
    fs::remove_all(lFolder);
    fs::create_directories(lFolder);
    const fs::path lAt = TqtnRideLog::LiveFilePath(lFolder, TqtnRlvRide::LiveStateKeyOf(lName, "video", 7));
    TqtnRideLog lLog;
    lLog.SetSyncFunction([](int) { return 0; });
    lLog.CreateFile(lAt, 0, lDefinition);
    RidePoints(*lLong, lLog, 12, 200, 44012.5);
    lLog.CloseFile();
    const auto lRow = [&](const std::string& aName) {
      return TqtnLiveStateRow{TqtnRlvRide::LiveStateKeyOf(aName, "own", 0), "own", lLong->RowIdentity(), 1, true,
                              lLong->RowIdentity()};
    };
    EXPECT_EQ(TqtnLiveStateFiles(lFolder, {}).Owned(lName, {lRow(lName)}).at(0).Filed, lAt);
    EXPECT_EQ(TqtnLiveStateFiles(lFolder, {}).Owned(lName, {lRow(lName)}).at(0).Now, lAt);
    for (const std::string& lOther : {std::string(lName.size(), 'M'), lName + "x"})
      EXPECT_EQ(TqtnLiveStateFiles(lFolder, {}).Owned(lOther, {lRow(lOther)}).at(0).Filed, fs::path());
  }
}

// A save that moves unfinished rides: rows of one name, all alike, each
// ridden, and one deleted in the list before the save; rows alike added
// after it (so that the rows before and after the save are alike); the
// video of 0125_Away not at hand when the program started before the save
// or when it starts again (rows over it then have no video), and a ride
// "Other" of the rider's over that video, ridden too.
struct TMovingSave {
  const char* Title;
  std::vector<TRowSpec> Rows;
  std::vector<int> Points;
  std::size_t Deleted;
  std::vector<TRowSpec> Added = {};
  bool AwayAtSave = false;
  bool AwayAtRestart = false;
  bool Other = false;
};

constexpr int cOtherPoints = 15;
const TRowSpec cDupRow{'o', 2500}, cDupAwayRow{'o', 2500, cAway};

const TMovingSave cMovingSaves[] = {
    {"a doubled line, the first deleted", {cDupRow, cDupRow}, {40, 25}, 0},
    {"three alike, the first deleted", {cDupRow, cDupRow, cDupRow}, {30, 40, 25}, 0},
    {"the rider's alike a catalogue ride, the rider's deleted", {{'c', 2500}, cDupRow}, {40, 25}, 1},
    {"a doubled line over a video not at hand at the save, the first deleted", {cDupAwayRow, cDupAwayRow}, {40, 25},
     0, {}, true, false},
    {"a doubled line over a video not at hand at the restart, the first deleted", {cDupAwayRow, cDupAwayRow},
     {40, 25}, 0, {}, false, true},
    {"a doubled line over a video not at hand at the save and at the restart, the first deleted",
     {cDupAwayRow, cDupAwayRow}, {40, 25}, 0, {}, true, true},
    {"a doubled line, the first deleted, and a ride over a video not at hand at the restart", {cDupRow, cDupRow},
     {40, 25}, 0, {}, false, true, true},
    {"alike before and after: a doubled line, the first deleted and one alike added", {cDupRow, cDupRow}, {40, 25}, 0,
     {cDupRow}},
    {"alike before and after, and a ride over a video not at hand at the save and at the restart",
     {cDupRow, cDupRow, cDupRow}, {30, 40, 25}, 1, {cDupRow}, true, true, true},
};

class TMovingSaves : public TRowsOfOneName {
 protected:
  // Lists the rows (and Other), rides each, starts the program again
  // without the video where the case says, deletes one row and adds the
  // rows alike (not saved yet).
  void Prepare(const TMovingSave& aCase) {
    fs::remove_all(UserFolder("ride_state"));
    AwayAtHand(true);
    ListRows("Dup", aCase.Rows, aCase.Other ? RideLine("Other", {'o', 2000, cAway}) : "");
    std::vector<TqtnRlvRide*> lRows = RowsOf("Dup");
    ASSERT_EQ(lRows.size(), aCase.Rows.size());
    for (std::size_t i = 0; i < lRows.size(); ++i) RideAfresh(*lRows[i], aCase.Points[i]);
    if (aCase.Other) RideAfresh(*RowsOf("Other").at(0), cOtherPoints);
    if (aCase.AwayAtSave) {
      AwayAtHand(false);
      fDir.Reload();
      lRows = RowsOf("Dup");
    }
    fDir.DeleteRide(lRows[aCase.Deleted]);
    for (const TRowSpec& lRow : aCase.Added) AddRow("Dup", lRow);
  }

  // What the rows of the name own once the save is done.
  static std::vector<int> Remaining(const TMovingSave& aCase) {
    std::vector<int> lPoints = aCase.Points;
    lPoints.erase(lPoints.begin() + static_cast<std::ptrdiff_t>(aCase.Deleted));
    lPoints.resize(lPoints.size() + aCase.Added.size(), 0);
    return lPoints;
  }

  // Every unfinished ride of the case, sorted.
  static std::vector<int> AllRides(const TMovingSave& aCase) {
    std::vector<int> lPoints = aCase.Points;
    if (aCase.Other) lPoints.push_back(cOtherPoints);
    return Sorted(lPoints);
  }

  std::vector<int> OfferedToRows() {
    std::vector<int> lOffered;
    for (const TqtnRlvRide* lRow : RowsOf("Dup")) lOffered.push_back(Offered(*lRow));
    return lOffered;
  }

  // The save, in a child process killed at the first aStep.
  void KilledAt(TqtnLiveStateSaveStep aStep) {
    const pid_t lChild = fork();
    ASSERT_GE(lChild, 0);
    if (lChild == 0) {
      fDir.SetLiveStateSaveObserver([aStep](TqtnLiveStateSaveStep aNow, const fs::path&) {
        if (aNow == aStep) kill(getpid(), SIGKILL);
      });
      try {
        fDir.SaveUserRides();
      } catch (...) {
      }
      _exit(0);
    }
    int lStatus = 0;
    ASSERT_EQ(waitpid(lChild, &lStatus, 0), lChild);
    ASSERT_TRUE(WIFSIGNALED(lStatus));
  }

  // The points of every unfinished ride in the folder, whatever its name,
  // sorted: no ride is lost.
  std::vector<int> RidesOnDisk() {
    std::vector<int> lPoints;
    std::vector<fs::path> lFiles = FilesIn(UserFolder("ride_state"));
    for (const fs::path& lFile : FilesIn(UserFolder("ride_state") / TqtnLiveStateSave::SetAsideFolderName))
      lFiles.push_back(lFile);
    for (const fs::path& lFile : lFiles) {
      if (lFile.filename() == TqtnLiveStateSave::JournalName || fs::is_directory(lFile)) continue;
      TqtnRideLog lLog;
      lPoints.push_back(lLog.CheckFile(lFile) && lLog.Resume(lFile) ? lLog.PointCount() : -1);
      lLog.CloseFile();
    }
    std::sort(lPoints.begin(), lPoints.end());
    return lPoints;
  }

  static std::vector<int> Sorted(std::vector<int> aPoints) {
    std::sort(aPoints.begin(), aPoints.end());
    return aPoints;
  }

  // After the program started again (without the video where the case
  // says, then with every video at hand): every row resumes its own ride,
  // as the rides file has the rows (saved or not), nothing is lost, no
  // file is left parked, and the rider is told of nothing.
  void ExpectEachRowItsOwnAfterARestart(const TMovingSave& aCase, bool aSaved) {
    for (const bool lAtHand : {!aCase.AwayAtRestart, true}) {
      SCOPED_TRACE(lAtHand ? "started with every video at hand" : "started without a video");
      AwayAtHand(lAtHand);
      fDir.Reload();
      EXPECT_EQ(fDir.TakeUserRidesMessage(), "");
      EXPECT_EQ(OfferedToRows(), aSaved ? Remaining(aCase) : aCase.Points);
      if (aCase.Other) {
        EXPECT_EQ(Offered(*RowsOf("Other").at(0)), cOtherPoints);
      }
      EXPECT_EQ(RidesOnDisk(), AllRides(aCase));
      for (const fs::path& lFile : FilesIn(UserFolder("ride_state"))) {
        if (lFile.filename() == TqtnLiveStateSave::SetAsideFolderName) continue;
        EXPECT_EQ(lFile.extension(), ".ride_state") << lFile;
      }
    }
  }
};

// Each step of the save fails in turn (raised from the watch of the
// steps, standing in for a move or sync that fails, or a rides file that
// cannot be written). Before the rides file is written the save raises,
// naming the ride whose move failed, and leaves everything as it was;
// after it the rides are saved and the save says which ride is kept aside
// until the next reading. At once and after a restart every row resumes
// its own ride, and no ride is lost.
TEST_F(TMovingSaves, AStepThatFailsLeavesEachRowItsOwnRideOrTheSaveSaysWhichIsNot) {
  using S = TqtnLiveStateSaveStep;
  for (const TMovingSave& lCase : cMovingSaves) {
    std::set<S> lFailedSteps;
    for (int lStep = 0; lStep < 100; ++lStep) {
      SCOPED_TRACE(std::string(lCase.Title) + ": step " + std::to_string(lStep) + " fails");
      Prepare(lCase);
      int lCalls = 0;
      std::optional<S> lFailed;
      fDir.SetLiveStateSaveObserver([&](S aStep, const fs::path&) {
        if (lCalls++ != lStep) return;
        lFailed = aStep;
        throw std::runtime_error("injected failure");
      });
      std::string lError;
      bool lSaved = true;
      try {
        fDir.SaveUserRides();
      } catch (const EqtnRidesSavedMovesPending& e) {
        lError = e.what();
      } catch (const std::exception& e) {
        lError = e.what();
        lSaved = false;
      }
      fDir.SetLiveStateSaveObserver({});
      if (!lFailed) {
        EXPECT_EQ(lError, "");
        EXPECT_GT(lStep, 5);
        ExpectEachRowItsOwnAfterARestart(lCase, true);
        break;
      }
      lFailedSteps.insert(*lFailed);
      SCOPED_TRACE("at step " + std::to_string(static_cast<int>(*lFailed)) + ": " + lError);
      const bool lBeforeTheRidesFile = *lFailed <= S::Commit;
      EXPECT_EQ(lSaved, !lBeforeTheRidesFile);
      EXPECT_EQ(fDir.UserRidesModified(), lBeforeTheRidesFile);
      if (*lFailed != S::Done) {
        EXPECT_NE(lError.find("injected failure"), std::string::npos);
      }
      if (*lFailed == S::Park || *lFailed == S::Place) {
        EXPECT_NE(lError.find("unfinished ride"), std::string::npos);
        EXPECT_NE(lError.find("\"Dup\""), std::string::npos);
      }
      EXPECT_EQ(OfferedToRows(), Remaining(lCase));
      EXPECT_EQ(RidesOnDisk(), AllRides(lCase));
      ExpectEachRowItsOwnAfterARestart(lCase, lSaved);
    }
    EXPECT_EQ(lFailedSteps, (std::set<S>{S::Journal, S::Park, S::ParkSync, S::Commit, S::Place, S::PlaceSync, S::Done}));
  }
}

// The program is killed at each step of the save in turn. When it starts
// again every row resumes its own ride, as the rides file has the rows
// (saved or not: told by its bytes, as the rows before and after may be
// alike), and no ride is lost.
TEST_F(TMovingSaves, AKillAtAnyStepLeavesEachRowItsOwnRide) {
  for (const TMovingSave& lCase : cMovingSaves) {
    int lSavedKills = 0, lUnsavedKills = 0;
    for (int lStep = 0; lStep < 100; ++lStep) {
      SCOPED_TRACE(std::string(lCase.Title) + ": killed before step " + std::to_string(lStep));
      Prepare(lCase);
      const std::string lBefore = ReadText(fDir.GetUserRidesFileName()), lAfter = fDir.UserRidesText();
      ASSERT_NE(lBefore, lAfter);
      const pid_t lChild = fork();
      ASSERT_GE(lChild, 0);
      if (lChild == 0) {
        int lCalls = 0;
        fDir.SetLiveStateSaveObserver([&](TqtnLiveStateSaveStep, const fs::path&) {
          if (lCalls++ == lStep) kill(getpid(), SIGKILL);
        });
        try {
          fDir.SaveUserRides();
        } catch (...) {
          _exit(2);
        }
        _exit(0);
      }
      int lStatus = 0;
      ASSERT_EQ(waitpid(lChild, &lStatus, 0), lChild);
      const bool lKilled = WIFSIGNALED(lStatus) && WTERMSIG(lStatus) == SIGKILL;
      if (!lKilled) {
        ASSERT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0);
      }
      const std::string lHeld = ReadText(fDir.GetUserRidesFileName());
      ASSERT_TRUE(lHeld == lBefore || lHeld == lAfter);
      const bool lSaved = lHeld == lAfter;
      (lSaved ? lSavedKills : lUnsavedKills) += lKilled ? 1 : 0;
      ExpectEachRowItsOwnAfterARestart(lCase, lSaved);
      if (!lKilled) {
        EXPECT_TRUE(lSaved);
        break;
      }
    }
    EXPECT_GT(lSavedKills, 0);
    EXPECT_GT(lUnsavedKills, 0);
  }
}

// Rows found away from their keys (the rides file reordered by hand) and
// a save of just what the rides file holds: its next reading is the last
// one, so nothing moves (after a kill, such a move could not be told from
// its undoing), and each row keeps its own ride.
TEST_F(TMovingSaves, ASaveOfWhatTheRidesFileHoldsMovesNothing) {
  fs::remove_all(UserFolder("ride_state"));
  ListRows("Dup", {{'o', 2500}, {'o', 2400}});
  std::vector<TqtnRlvRide*> lRows = RowsOf("Dup");
  RideAfresh(*lRows[0], 30);
  RideAfresh(*lRows[1], 40);
  ListRows("Dup", {{'o', 2400}, {'o', 2500}});
  // The file as the program writes it.
  fDir.WriteUserRides(fDir.GetUserRidesFileName());
  fDir.Reload();
  ASSERT_EQ(OfferedToRows(), (std::vector<int>{40, 30}));
  const std::vector<fs::path> lBefore = FilesIn(UserFolder("ride_state"));
  std::vector<TqtnLiveStateSaveStep> lSteps;
  fDir.SetLiveStateSaveObserver([&](TqtnLiveStateSaveStep aStep, const fs::path&) { lSteps.push_back(aStep); });
  fDir.SaveUserRides();
  EXPECT_EQ(lSteps, std::vector<TqtnLiveStateSaveStep>{TqtnLiveStateSaveStep::Commit});
  EXPECT_EQ(FilesIn(UserFolder("ride_state")), lBefore);
  EXPECT_EQ(OfferedToRows(), (std::vector<int>{40, 30}));
  fDir.Reload();
  EXPECT_EQ(OfferedToRows(), (std::vector<int>{40, 30}));
}

// A journal of moves that does not read (changed by hand) is left as it
// is: the rides are read past it, and a save that would move files says
// so, names it, saves nothing and moves nothing.
TEST_F(TMovingSaves, AJournalThatDoesNotReadStopsASaveThatMovesAndLosesNothing) {
  const TMovingSave& lCase = cMovingSaves[0];
  Prepare(lCase);
  const fs::path lJournal = UserFolder("ride_state") / TqtnLiveStateSave::JournalName;
  WriteText(lJournal, "not a journal\n");
  const std::vector<fs::path> lBefore = FilesIn(UserFolder("ride_state"));
  try {
    fDir.SaveUserRides();
    ADD_FAILURE() << "saved";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(lJournal.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("the rides are not saved"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fDir.UserRidesModified());
  EXPECT_EQ(FilesIn(UserFolder("ride_state")), lBefore);
  fDir.Reload();
  EXPECT_EQ(OfferedToRows(), lCase.Points);
  EXPECT_EQ(ReadText(lJournal), "not a journal\n");
}

// A save (a doubled line, the first deleted) killed after the rides file
// is written, before any file went to its place; before the restart the
// rides file is left, changed in its bytes only (a newline more) or found
// at another path (a drive mounted elsewhere): the journal goes by the
// rows the rides file holds, so the remaining row resumes its own ride and
// the deleted row's is set aside. Where the file holds rows of neither,
// no file moves and the rider is told which rides are kept where; the
// next save sets them aside.
TEST_F(TMovingSaves, AJournalIsResolvedByTheRowsTheRidesFileHoldsWhereverItIs) {
  enum class TChange { None, Newline, ElsewhereFolder, OtherRows };
  struct TCase {
    const char* Title;
    TChange Change;
    std::vector<int> Offered;   // after the restart
    std::vector<int> SetAside;  // after the restart
  };
  const TCase lCases[] = {
      {"the rides file as it is", TChange::None, {25}, {40}},
      {"a newline added to the rides file", TChange::Newline, {25}, {40}},
      {"its folder found at another path", TChange::ElsewhereFolder, {25}, {40}},
      {"the rides file holding other rows", TChange::OtherRows, {0}, {}},
  };
  const TMovingSave& lSave = cMovingSaves[0];
  const fs::path lVideo = fRoot / "video", lElsewhere = fRoot / "mounted" / "elsewhere";
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    Prepare(lSave);
    KilledAt(TqtnLiveStateSaveStep::Place);
    const fs::path lRides = fDir.GetUserRidesFileName();
    switch (lCase.Change) {
      case TChange::None:
        fDir.Reload();
        break;
      case TChange::Newline:
        WriteText(lRides, ReadText(lRides) + "\n");
        fDir.Reload();
        break;
      case TChange::ElsewhereFolder:
        fs::create_directories(lElsewhere.parent_path());
        fs::rename(lVideo, lElsewhere);
        fDir.SetVideoFolder(lElsewhere);
        break;
      case TChange::OtherRows: {
        std::string lText = ReadText(lRides);
        lText.replace(lText.find("2500"), 4, "2300");
        WriteText(lRides, lText);
        fDir.Reload();
        break;
      }
    }
    EXPECT_EQ(OfferedToRows(), lCase.Offered);
    EXPECT_EQ(SetAsideRides(UserFolder("ride_state")), lCase.SetAside);
    EXPECT_EQ(RidesOnDisk(), Sorted(lSave.Points));  // nothing lost
    const std::string lTold = fDir.TakeUserRidesMessage();
    if (lCase.Change == TChange::OtherRows) {
      EXPECT_NE(lTold.find("holds neither"), std::string::npos) << lTold;
      EXPECT_NE(lTold.find((UserFolder("ride_state") / ".parked-").string()), std::string::npos) << lTold;
      EXPECT_TRUE(fs::exists(UserFolder("ride_state") / TqtnLiveStateSave::JournalName));
      // A save writes rows of its own: the rides of that journal are set aside.
      RowsOf("Dup").at(0)->SetName("Renamed");
      fDir.SaveUserRides();
      EXPECT_EQ(SetAsideRides(UserFolder("ride_state")), Sorted(lSave.Points));
      EXPECT_FALSE(fs::exists(UserFolder("ride_state") / TqtnLiveStateSave::JournalName));
    } else {
      EXPECT_EQ(lTold, "");
      EXPECT_FALSE(fs::exists(UserFolder("ride_state") / TqtnLiveStateSave::JournalName));
    }
    if (lCase.Change == TChange::ElsewhereFolder) {
      fs::rename(lElsewhere, lVideo);
      fDir.SetVideoFolder(lVideo);
    }
  }
}

// Journals the program does not write, beside two rows' rides (40 and 25)
// and a copy of the first kept as ".parked-0": one naming the journal
// itself as a place (its own layout and the older one), one whose parked
// name is a ride's file, and an older one whose rides file is a FIFO (read
// without waiting). None moves or removes anything: every file stays as it
// was, and the rider is told where the journal is.
TEST_F(TMovingSaves, AJournalThatIsNotTheProgramsOwnMovesNothingAndIsNamed) {
  const fs::path lFifo = fRoot / "fifo";
  ASSERT_EQ(mkfifo(lFifo.c_str(), 0600), 0);
  struct TCase {
    const char* Title;
    std::function<std::string()> Journal;
  };
  const auto lOlder = [&](const fs::path& aRides, const std::string& aMoves) {
    const std::string lText = ReadText(fDir.GetUserRidesFileName());
    return OldestJournal(aRides, lText, aMoves);
  };
  const auto lOwn = [&](const std::string& aMoves) {
    return "zelvo ride_state moves 2\nrows " + fDir.FiledRowsDigest() + " " + fDir.FiledRowsDigest() + "\n" +
           aMoves + "end\n";
  };
  // The journal moved away, a ride's file put in its place.
  const std::string lOntoItself = "move " + Hex(".moves") + " " + Hex("a.ride_state") + " " +
                                  Hex("x.ride_state") + "\nmove " + Hex("Dup.ride_state") + " " +
                                  Hex("b.ride_state") + " " + Hex(".moves") + "\n";
  const TCase lCases[] = {
      {"an older journal naming itself as a place",
       [&] { return lOlder(fDir.GetUserRidesFileName(), lOntoItself); }},
      {"a journal naming itself as a place", [&] { return lOwn(lOntoItself); }},
      {"a journal whose parked name is a ride's file",
       [&] {
         return lOwn("move " + Hex("Dup.ride_state") + " " + Hex("Gone.ride_state") + " " +
                     Hex("Other.ride_state") + "\n");
       }},
      {"an older journal whose rides file is a FIFO",
       [&] {
         return lOlder(lFifo, "move " + Hex(".parked-0") + " " + Hex("Gone.ride_state") + " " +
                                  Hex("Other.ride_state") + "\n");
       }},
  };
  const fs::path lFolder = UserFolder("ride_state");
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    fs::remove_all(lFolder);
    ListRows("Dup", {{'o', 2500}, {'o', 2500}});
    RideAfresh(*RowsOf("Dup").at(0), 40);
    RideAfresh(*RowsOf("Dup").at(1), 25);
    fs::copy_file(lFolder / "Dup.ride_state", lFolder / ".parked-0");
    const std::string lJournal = lCase.Journal();
    WriteText(lFolder / TqtnLiveStateSave::JournalName, lJournal);
    std::map<fs::path, std::string> lBefore;
    for (const fs::path& lFile : FilesIn(lFolder)) lBefore[lFile] = ReadText(lFile);
    fDir.Reload();
    std::map<fs::path, std::string> lAfter;
    for (const fs::path& lFile : FilesIn(lFolder)) lAfter[lFile] = ReadText(lFile);
    EXPECT_TRUE(lAfter == lBefore);
    const std::string lTold = fDir.TakeUserRidesMessage();
    EXPECT_NE(lTold.find((lFolder / TqtnLiveStateSave::JournalName).string()), std::string::npos) << lTold;
    EXPECT_NE(lTold.find("moves nothing"), std::string::npos) << lTold;
    EXPECT_EQ(OfferedToRows(), (std::vector<int>{40, 25}));
  }
}

// Older journals are resolved as they were: one that names the rides file
// by its path and the SHA-1 of the text saved, by that file (forward where
// it holds the text, else back); one that names the rows alone (without
// the rides file's bytes), by the rows the rides file holds (forward where
// they are the save's, back where they are those before it).
TEST_F(TMovingSaves, AnOlderJournalIsResolvedByItsRidesFile) {
  for (const bool lRowsAlone : {false, true}) {
    for (const bool lHolds : {true, false}) {
      SCOPED_TRACE(std::string(lRowsAlone ? "rows alone: " : "the rides file by its path: ") +
                   (lHolds ? "the rides file holds the save's" : "it holds what it held before"));
      const fs::path lFolder = UserFolder("ride_state");
      fs::remove_all(lFolder);
      ListRows("Dup", {{'o', 2500}});
      RideAfresh(*RowsOf("Dup").at(0), 30);
      fs::rename(lFolder / "Dup.ride_state", lFolder / ".parked-0");
      const std::string lMove = "move " + Hex(".parked-0") + " " + Hex("Old.ride_state") + " " + Hex("Dup.ride_state") + "\n";
      std::string lJournal;
      if (lRowsAlone) {
        const std::string lNow = fDir.FiledRowsDigest(), lOther = yrn::yrnSha1Hex("other rows");
        lJournal = "zelvo ride_state moves 2\nrows " + (lHolds ? lOther + " " + lNow : lNow + " " + lOther) + "\n" +
                   lMove + "end\n";
      } else {
        lJournal = OldestJournal(fDir.GetUserRidesFileName(),
                                 ReadText(fDir.GetUserRidesFileName()) + (lHolds ? "" : " "), lMove);
      }
      WriteText(lFolder / TqtnLiveStateSave::JournalName, lJournal);
      fDir.Reload();
      EXPECT_EQ(fDir.TakeUserRidesMessage(), "");
      EXPECT_FALSE(fs::exists(lFolder / TqtnLiveStateSave::JournalName));
      EXPECT_EQ(fs::exists(lFolder / "Dup.ride_state"), lHolds);
      EXPECT_EQ(fs::exists(lFolder / "Old.ride_state"), !lHolds);
      EXPECT_EQ(Offered(*RowsOf("Dup").at(0)), lHolds ? 30 : 0);
    }
  }
}

// A journal is removed only where it is still the file that was read: one
// that took its place meanwhile stays.
TEST_F(TMovingSaves, AJournalIsRemovedOnlyWhereItIsStillTheFileThatWasRead) {
  const TMovingSave& lSave = cMovingSaves[0];
  Prepare(lSave);
  bool lFailed = false;
  fDir.SetLiveStateSaveObserver([&](TqtnLiveStateSaveStep aStep, const fs::path&) {
    if (aStep != TqtnLiveStateSaveStep::Place || lFailed) return;
    lFailed = true;
    throw std::runtime_error("injected failure");
  });
  EXPECT_THROW(fDir.SaveUserRides(), EqtnRidesSavedMovesPending);
  const fs::path lJournal = UserFolder("ride_state") / TqtnLiveStateSave::JournalName;
  ASSERT_TRUE(fs::exists(lJournal));
  fDir.SetLiveStateSaveObserver([&](TqtnLiveStateSaveStep aStep, const fs::path&) {
    if (aStep != TqtnLiveStateSaveStep::Done) return;
    WriteText(lJournal.parent_path() / "another", "another journal\n");
    fs::rename(lJournal.parent_path() / "another", lJournal);
  });
  fDir.Reload();
  fDir.SetLiveStateSaveObserver({});
  EXPECT_EQ(ReadText(lJournal), "another journal\n");
  EXPECT_EQ(OfferedToRows(), Remaining(lSave));
  EXPECT_EQ(RidesOnDisk(), Sorted(lSave.Points));
}

// A save (a doubled line, the first deleted) killed after the rides file
// is written, before any parked file went to its place; the rides file
// then changed by hand to rows of neither the save nor before it, so that
// the start moves nothing (and says which rides are kept where), and the
// remaining row started afresh: in the file the save's parked ride of it
// belongs to. Once the rides file holds the save's rows again, that place
// is taken: the parked ride is set aside (kept, and named to the rider),
// no file is left parked, and the next save goes on.
TEST_F(TMovingSaves, AParkedRideWhosePlaceWasTakenIsSetAsideAndNamed) {
  const TMovingSave& lSave = cMovingSaves[0];
  Prepare(lSave);
  KilledAt(TqtnLiveStateSaveStep::Place);
  const fs::path lRides = fDir.GetUserRidesFileName();
  const std::string lSaved = ReadText(lRides);
  std::string lByHand = lSaved;
  lByHand.replace(lByHand.find("2500"), 4, "2300");
  WriteText(lRides, lByHand);
  fDir.Reload();
  EXPECT_NE(fDir.TakeUserRidesMessage().find("holds neither"), std::string::npos);
  RideAfresh(*RowsOf("Dup").at(0), 12);
  WriteText(lRides, lSaved);
  fDir.Reload();
  const std::string lTold = fDir.TakeUserRidesMessage();
  const fs::path lFolder = UserFolder("ride_state");
  EXPECT_NE(lTold.find((lFolder / TqtnLiveStateSave::SetAsideFolderName).string()), std::string::npos) << lTold;
  EXPECT_NE(lTold.find("another file is there"), std::string::npos) << lTold;
  EXPECT_EQ(SetAsideRides(lFolder), (std::vector<int>{25, 40}));
  EXPECT_EQ(RidesOnDisk(), (std::vector<int>{12, 25, 40}));
  EXPECT_FALSE(fs::exists(lFolder / TqtnLiveStateSave::JournalName));
  for (const fs::path& lFile : FilesIn(lFolder)) EXPECT_NE(lFile.filename().string().rfind(".parked-", 0), 0u);
  AddRow("New", {'o', 2000});
  EXPECT_NO_THROW(fDir.SaveUserRides());
  fDir.Reload();
  EXPECT_EQ(fDir.TakeUserRidesMessage(), "");
  EXPECT_EQ(RidesOnDisk(), (std::vector<int>{12, 25, 40}));
}

// A set-aside folder that another user could have written (his, open to
// all or his alone; the rider's own open to all), a link in its place or
// a file. The start names it and the command that mends it, and moves
// nothing into it; a save that would set a ride aside there is refused
// before any file moves (the files and the rides file stay as they were,
// and so does the folder, with his file in it). Once the printed command
// has run, the next save goes on and the ride is set aside in a folder of
// the rider's alone. Another user's folder is made as the user "nobody",
// which needs root, as CI runs.
TEST_F(TMovingSaves, ASetAsideFolderAnotherUserCouldHaveWrittenIsNeverUsed) {
  constexpr uid_t cNobody = 65534;
  const fs::path lFolder = UserFolder("ride_state"), lSetAside = lFolder / TqtnLiveStateSave::SetAsideFolderName;
  const fs::path lElsewhere = fRoot / "elsewhere";
  const auto lHisFolder = [&](fs::perms aMode) {
    return [&, aMode] {
      fs::create_directory(lSetAside);
      WriteText(lSetAside / "his.ride_state", "his");
      fs::permissions(lSetAside, aMode);
      ASSERT_EQ(::chown((lSetAside / "his.ride_state").c_str(), cNobody, cNobody), 0);
      ASSERT_EQ(::chown(lSetAside.c_str(), cNobody, cNobody), 0);
    };
  };
  struct TCase {
    const char* Title;
    bool AnotherUser;
    std::function<void()> Make;
    const char* Command;  // how the printed command begins
  };
  const TCase lCases[] = {
      {"another user's folder, open to all", true, lHisFolder(fs::perms::all), "mv -- "},
      {"another user's folder, his alone", true,
       lHisFolder(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec),
       "mv -- "},
      {"the rider's own folder, open to all", false,
       [&] {
         fs::create_directory(lSetAside);
         fs::permissions(lSetAside, fs::perms::all);
       },
       "chmod go-w -- "},
      {"a link to a folder of the rider's", false,
       [&] {
         fs::create_directories(lElsewhere);
         fs::create_directory_symlink(lElsewhere, lSetAside);
       },
       "rm -- "},
      {"a file", false, [&] { WriteText(lSetAside, "not a folder"); }, "mv -- "},
  };
  const TMovingSave& lSave = cMovingSaves[0];
  for (const TCase& lCase : lCases) {
    SCOPED_TRACE(lCase.Title);
    if (lCase.AnotherUser && ::geteuid() != 0) {
      const char* lCi = std::getenv("CI");
      if (lCi != nullptr && std::string(lCi) == "true") {
        ADD_FAILURE() << "making another user's folder needs root";
      } else {
        std::printf("skipped (needs root): %s\n", lCase.Title);
      }
      continue;
    }
    fs::remove_all(fRoot / "moved");
    fs::remove_all(lElsewhere);
    Prepare(lSave);
    lCase.Make();
    if (HasFatalFailure()) return;
    // The start.
    fDir.Reload();
    const std::string lTold = fDir.TakeUserRidesMessage();
    EXPECT_NE(lTold.find(lSetAside.string()), std::string::npos) << lTold;
    EXPECT_NE(lTold.find(lCase.Command), std::string::npos) << lTold;
    fDir.DeleteRide(RowsOf("Dup").at(0));
    const auto lSnapshot = [&] {
      std::map<fs::path, std::string> lFiles;
      for (const fs::path& lFile : FilesIn(lFolder))
        if (fs::is_regular_file(fs::symlink_status(lFile))) lFiles[lFile] = ReadText(lFile);
      lFiles[fDir.GetUserRidesFileName()] = ReadText(fDir.GetUserRidesFileName());
      struct stat lStat {};
      ::lstat(lSetAside.c_str(), &lStat);
      lFiles[lSetAside] = std::to_string(lStat.st_mode) + " " + std::to_string(lStat.st_uid);
      if (fs::is_directory(lSetAside))
        for (const fs::path& lFile : FilesIn(lSetAside)) lFiles[lFile] = ReadText(lFile);
      return lFiles;
    };
    const std::map<fs::path, std::string> lBefore = lSnapshot();
    std::string lRefused;
    try {
      fDir.SaveUserRides();
      ADD_FAILURE() << "saved";
    } catch (const EqtnRidesSavedMovesPending& e) {
      ADD_FAILURE() << e.what();
    } catch (const std::exception& e) {
      lRefused = e.what();
    }
    EXPECT_NE(lRefused.find("the rides are not saved"), std::string::npos) << lRefused;
    EXPECT_NE(lRefused.find(lSetAside.string()), std::string::npos) << lRefused;
    EXPECT_TRUE(lSnapshot() == lBefore);
    // The command as printed, run as the rider.
    const std::size_t lAt = lRefused.find(lCase.Command), lEnd = lRefused.find("; nothing is moved", lAt);
    ASSERT_NE(lAt, std::string::npos) << lRefused;
    ASSERT_NE(lEnd, std::string::npos) << lRefused;
    const std::string lCommand = lRefused.substr(lAt, lEnd - lAt);
    EXPECT_EQ(std::system(lCommand.c_str()), 0) << lCommand;
    EXPECT_NO_THROW(fDir.SaveUserRides());
    EXPECT_EQ(SetAsideRides(lFolder), std::vector<int>{40});
    struct stat lStat {};
    ASSERT_EQ(::lstat(lSetAside.c_str(), &lStat), 0);
    EXPECT_TRUE(S_ISDIR(lStat.st_mode));
    EXPECT_EQ(lStat.st_uid, ::geteuid());
    EXPECT_EQ(lStat.st_mode & 022, 0u);
    if (lCase.AnotherUser) {
      // His folder is kept as it was, with his file in it, out of the way.
      const fs::path lHis = lFolder / "set_aside.not-used";
      EXPECT_EQ(ReadText(lHis / "his.ride_state"), "his");
      fs::remove_all(lHis);
    }
    fs::remove_all(lFolder / "set_aside.not-used");
  }
}

// A FIFO, and a live file of 40 points made 64 GiB long (sparse), where no
// writer of the program leaves one: at the file of the row deleted (its
// own ride), at the parked name of its ride in the journal of a save cut
// after the rides file was written, and in the set-aside folder at the name
// its ride goes to. Nothing waits on a FIFO and nothing reads a file whole:
// the start, the choices and the save go on; what is in a ride's place is
// set aside as it is (kept, never deleted), and the remaining row keeps its
// own ride.
TEST_F(TMovingSaves, AFifoOrAFarTooLongFileWhereARideLiesStopsNothing) {
  constexpr std::uint64_t c64GiB = std::uint64_t{64} << 30;
  enum class TAt { RowsFile, Parked, SetAside };
  const fs::path lFolder = UserFolder("ride_state"), lSetAside = lFolder / TqtnLiveStateSave::SetAsideFolderName;
  const TMovingSave& lSave = cMovingSaves[0];
  for (const bool lFifo : {false, true}) {
    for (const TAt lAt : {TAt::RowsFile, TAt::Parked, TAt::SetAside}) {
      SCOPED_TRACE(std::string(lFifo ? "a FIFO" : "a 64 GiB file") +
                   (lAt == TAt::RowsFile ? " at the row's file" : lAt == TAt::Parked ? " parked" : " set aside"));
      Prepare(lSave);
      // Where the deleted row's ride (40 points) lies, or is to go.
      fs::path lPlace = lFolder / "Dup.ride_state";
      if (lAt == TAt::Parked) {
        KilledAt(TqtnLiveStateSaveStep::Place);
        for (const fs::path& lFile : FilesIn(lFolder))
          if (TqtnRideLog::LiveFileWrittenPoints(lFile) == 40) lPlace = lFile;
        ASSERT_EQ(lPlace.filename().string().rfind(".parked-", 0), 0u);
      }
      if (lAt == TAt::SetAside) {
        fs::create_directories(lSetAside);
        ::chmod(lSetAside.c_str(), 0700);
        fs::copy_file(lPlace, lSetAside / "Dup.ride_state");
        lPlace = lSetAside / "Dup.ride_state";
      }
      if (lFifo) {
        fs::remove(lPlace);
        ASSERT_EQ(::mkfifo(lPlace.c_str(), 0600), 0);
      } else {
        fs::resize_file(lPlace, c64GiB);
      }
      const auto lIsIt = [&](const fs::path& aFile) {
        struct stat lStat {};
        return ::lstat(aFile.c_str(), &lStat) == 0 &&
               (lFifo ? S_ISFIFO(lStat.st_mode)
                      : S_ISREG(lStat.st_mode) && static_cast<std::uint64_t>(lStat.st_size) == c64GiB);
      };
      if (lAt == TAt::Parked) {
        fDir.Reload();  // the start
        EXPECT_EQ(fDir.TakeUserRidesMessage(), "");
      } else {
        EXPECT_EQ(OfferedToRows(), std::vector<int>{25});
        EXPECT_NO_THROW(fDir.SaveUserRides());
      }
      EXPECT_EQ(OfferedToRows(), std::vector<int>{25});
      // What lay in the ride's place is set aside, as it was.
      int lFound = 0;
      for (const fs::path& lFile : FilesIn(lSetAside)) lFound += lIsIt(lFile) ? 1 : 0;
      EXPECT_EQ(lFound, 1);
      if (lAt == TAt::SetAside) {
        EXPECT_TRUE(lIsIt(lSetAside / "Dup.ride_state"));
        EXPECT_EQ(TqtnRideLog::LiveFileWrittenPoints(lSetAside / "Dup-2.ride_state"), 40);
      }
      for (const fs::path& lFile : FilesIn(lFolder)) EXPECT_NE(lFile.filename().string().rfind(".parked-", 0), 0u);
      fDir.Reload();
      EXPECT_EQ(OfferedToRows(), std::vector<int>{25});
      AddRow("New", {'o', 2000});
      EXPECT_NO_THROW(fDir.SaveUserRides());
      fs::remove_all(lFolder);
    }
  }
}

TEST_F(TRideOpsFixture, TenPointsSaveNothingAndKeepTheLiveFile) {
  auto lRide = Ride();
  fOps->RideLoadPerformance(lRide.get(), false);
  TqtnRideLog lLog;
  fOps->RideStart(lLog, lRide.get(), true);
  RidePoints(*lRide, lLog, 10);
  fOps->RideFinish(lLog, fUser, lRide.get(), true);
  EXPECT_FALSE(fRiding);
  EXPECT_TRUE(fRenderer.Idle);
  EXPECT_EQ(lLog.PointCount(), 10);
  EXPECT_TRUE(FilesIn(UserFolder("rides")).empty());
  EXPECT_TRUE(FilesIn(UserFolder("rides_export")).empty());
  EXPECT_TRUE(FilesIn(UserFolder("segment_performance")).empty());
  EXPECT_TRUE(fs::exists(fOps->RideGetFileName(lRide.get())));
  lLog.CloseFile();
}

TEST_F(TRideOpsFixture, AFinishedRideIsSavedExportedAndItsSegmentsPaceTheNextRide) {
  QTN_NEED_SCHEMA_CHECK();
  auto lRide = Ride();
  fOps->RideLoadPerformance(lRide.get(), true);
  EXPECT_EQ(lRide->PacerCount(), 0);
  TqtnRideLog lLog;
  fOps->RideStart(lLog, lRide.get(), true);
  TqtnRideLog lSimulated;
  lRide->SimulateRideLog(200, lSimulated, fUser, 45000.5);
  RidePoints(*lRide, lLog, lSimulated.PointCount());
  const fs::path lLive = fOps->RideGetFileName(lRide.get());
  fOps->RideFinish(lLog, fUser, lRide.get(), true);

  const std::string lStamp = qtnDateTimeToFileStamp(lLog.GetPoint(0).TimeStamp);
  const auto lRides = FilesIn(UserFolder("rides"));
  ASSERT_EQ(lRides.size(), 1u);
  EXPECT_EQ(lRides[0].filename(), lStamp + "_R01.ride");
  const auto lTcx = FilesIn(UserFolder("rides_export"));
  ASSERT_EQ(static_cast<int>(lTcx.size()), lLog.ActivityCount());
  EXPECT_EQ(lTcx[0].filename(), lStamp + "_R01.tcx");
  EXPECT_FALSE(fs::exists(lLive));
  TqtnRideLog lSaved;
  lSaved.LoadFromFile(lRides[0]);
  EXPECT_EQ(lSaved.PointCount(), lLog.PointCount());

  for (const auto& lFile : lTcx) EXPECT_TRUE(qtnValidatesAgainst(qtnTcxSchema(), lFile));

  // The next ride of the route gets one pacer per stored segment result.
  auto lNext = Ride();
  fOps->RideLoadPerformance(lNext.get(), true);
  EXPECT_EQ(lNext->PacerCount(), 2);
}

TEST_F(TRideOpsFixture, SavingARideWithoutAUserRaisesAndWritesNothing) {
  auto lRide = Ride();
  TqtnRideLog lLog;
  RidePoints(*lRide, lLog, 20);
  try {
    fOps->RideSaveRlvRide(lLog, lRide.get(), fUser, true, false);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TqtnApplication.RideSaveRlvRide: user is not set");
  }
  EXPECT_TRUE(FilesIn(UserFolder("rides")).empty());
  EXPECT_TRUE(FilesIn(UserFolder("rides_export")).empty());
}

TEST_F(TRideOpsFixture, ExceptionTexts) {
  TqtnRideLog lLog;
  auto lRide = Ride();
  struct TCase {
    std::function<void()> Call;
    const char* Text;
  };
  const TCase lCases[] = {
      {[&] { fOps->RideGetFileName(nullptr); }, "TqtnApplication.RideGetFileName: ride not assigned"},
      {[&] { fOps->RideGetFileName(lRide.get()); }, "TqtnApplication.RideGetFileName: user is not set"},
      {[&] { fOps->RideSaveRlvRide(lLog, nullptr, fUser, true, true); },
       "TqtnApplication.RideSaveRlvRide: ride not assigned"},
      {[&] { TqtnRideOperations::RideGetRideFileNameBaseWithExt(lLog, "_R01", "ride"); },
       "TqtnApplication.RideGetRideFileNameBaseWithExt: log is empty"},
      {[&] { fOps->RideStart(lLog, lRide.get(), false); }, "TqtnApplication.RideGetFileName: user is not set"},
      {[&] { fOps->RideLoadState(lLog, lRide.get()); }, "TqtnApplication.RideGetFileName: user is not set"},
  };
  for (const auto& lCase : lCases) {
    try {
      lCase.Call();
      ADD_FAILURE() << "no exception for " << lCase.Text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), lCase.Text);
    }
  }
  EXPECT_TRUE(FilesIn(UserFolder("ride_state")).empty());
}

TEST_F(TRideOpsFixture, ResumeWithoutAFileAnswersFalseAndClearsTheLog) {
  auto lRide = Ride();
  lRide->SetUser(fUser);
  TqtnRideLog lLog;
  RidePoints(*lRide, lLog, 5);
  lRide->SetResumed(true);
  EXPECT_FALSE(fOps->RideLoadState(lLog, lRide.get()));
  EXPECT_EQ(lLog.PointCount(), 0);
  EXPECT_FALSE(lRide->Resumed());
}

TEST_F(TRideOpsFixture, AProcessKilledMidRideResumesAtItsSavedDistance) {
  auto lRide = Ride();
  fOps->RideLoadPerformance(lRide.get(), false);
  const pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  if (lChild == 0) {
    TqtnRideLog lLog;
    fOps->RideStart(lLog, lRide.get(), true);
    RidePoints(*lRide, lLog, 30);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int lStatus = 0;
  ASSERT_EQ(waitpid(lChild, &lStatus, 0), lChild);
  ASSERT_TRUE(WIFSIGNALED(lStatus));

  TqtnRideLog lExpected;
  lRide->SimulateRideLog(200, lExpected, fUser, 45000.5);
  auto lAgain = Ride();
  fOps->RideLoadPerformance(lAgain.get(), false);
  TqtnRideLog lLog;
  ASSERT_TRUE(fOps->RideLoadState(lLog, lAgain.get()));
  EXPECT_TRUE(lAgain->Resumed());
  EXPECT_EQ(lLog.PointCount(), 30);
  EXPECT_FLOAT_EQ(lAgain->Position(), lExpected.GetPoint(29).Distance + lLog.StartOffset());
  EXPECT_TRUE(lLog.Appending());
  lLog.CloseFile();
}

TEST_F(TRideOpsFixture, AnInMemoryStartWritesNoFile) {
  auto lRide = Ride();
  fOps->RideLoadPerformance(lRide.get(), false);
  TqtnRideLog lLog;
  fOps->RideStartInMemory(lLog, lRide.get(), true);
  EXPECT_TRUE(fRiding);
  EXPECT_FALSE(lLog.Appending());
  RidePoints(*lRide, lLog, 12);
  EXPECT_EQ(lLog.PointCount(), 12);
  EXPECT_TRUE(FilesIn(UserFolder("ride_state")).empty());
}

TEST_F(TRideOpsFixture, WorkoutExport) {
  TqtnSharedSession lSessions;
  const int lSession = lSessions.NewSession();
  lSessions.SetUser(lSession, fUser);
  // Empty log: nothing, no exception.
  EXPECT_TRUE(fOps->WorkoutSave(lSessions, lSession).empty());
  auto lRide = Ride();
  RidePoints(*lRide, lSessions.GetRideLog(lSession), 15);
  // Another extension: nothing.
  EXPECT_TRUE(fOps->WorkoutExportSession(lSessions, lSession, ".ride", "_W01").empty());
  EXPECT_TRUE(FilesIn(UserFolder("rides_export")).empty());
  const fs::path lFile = fOps->WorkoutSave(lSessions, lSession);
  EXPECT_EQ(lFile, UserFolder("rides_export") /
                       (qtnDateTimeToFileStamp(lSessions.GetRideLog(lSession).GetPoint(0).TimeStamp) + "_W01.tcx"));
  EXPECT_TRUE(fs::exists(lFile));
  EXPECT_EQ(FilesIn(UserFolder("rides_export")).size(), 1u);
  EXPECT_TRUE(FilesIn(UserFolder("rides")).empty());
}

}  // namespace
}  // namespace qtn::test
