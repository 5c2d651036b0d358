#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "ridedata/ridelog/ride_log.h"
#include "ridedata/ridelog/tests/ride_log_test_support.h"
#include "support/crypto/sha1.h"

namespace qtn {
namespace {

using test::CommitTestPoints;
using test::ExpectedLiveFileStart;
using test::ExpectedWrittenRecord;
using test::ReadFile;
using test::WriteFile;

constexpr std::size_t kStart = 34;  // header and one definition part
constexpr std::size_t kRecord = 65;
constexpr std::size_t kBlock = 10800 * kRecord;

class RideLogFile : public ::testing::Test {
 protected:
  test::TScratchDir fDir;
  std::filesystem::path fFile = fDir.Path() / "0169_Alpe.ride_state";

  // Starts a live log and commits n points (without syncing).
  void Record(TqtnRideLog& aLog, int aCount) {
    aLog.SetSyncFunction(test::NoSync);
    aLog.CreateFile(fFile, 12.5f, test::OnePartDefinition());
    CommitTestPoints(aLog, 0, aCount);
  }

  static bool IsBlank(const std::vector<std::uint8_t>& aBytes, std::size_t aRecord) {
    for (std::size_t i = 0; i < kRecord; ++i) {
      if (aBytes[kStart + aRecord * kRecord + i] != 0xFF) return false;
    }
    return true;
  }
  static std::vector<std::uint8_t> RecordAt(const std::vector<std::uint8_t>& aBytes, std::size_t aRecord) {
    const auto at = aBytes.begin() + static_cast<std::ptrdiff_t>(kStart + aRecord * kRecord);
    return {at, at + static_cast<std::ptrdiff_t>(kRecord)};
  }
  std::filesystem::path Damaged() const {
    auto p = fFile;
    p += ".damaged";
    return p;
  }
};

TEST_F(RideLogFile, FreshLiveFileMatchesTheLayout) {
  TqtnRideLog log;
  Record(log, 0);
  EXPECT_TRUE(log.Appending());
  std::vector<std::uint8_t> expected = ExpectedLiveFileStart();
  expected.resize(expected.size() + kBlock, 0xFF);
  const auto bytes = ReadFile(fFile);
  EXPECT_EQ(bytes.size(), 10u + 4u + 20u + 702000u);
  EXPECT_TRUE(bytes == expected);
}

TEST_F(RideLogFile, AfterOneBlockOfCommitsTheFileHoldsTwoBlocks) {
  TqtnRideLog log;
  Record(log, 10800);
  const auto bytes = ReadFile(fFile);
  ASSERT_EQ(bytes.size(), kStart + 2 * kBlock);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + kStart, ExpectedLiveFileStart().begin()));
  // Point 0 written out by hand from the layout.
  const std::vector<std::uint8_t> point0 = {
      0x00,                                            // marker
      0x00, 0x00, 0x00, 0x00, 0x80, 0x37, 0xE6, 0x40,  // 45500.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // elapsed 1.0
      0x00, 0x00, 0x00,                                // activity, uint16 0
      0x00, 0x00, 0xA0, 0x40,                          // distance 5
      0x00, 0x00, 0x00, 0x00,                          // grade 0
      0x00, 0x00, 0xA0, 0x40,                          // speed 5
      0x00, 0x00, 0xF0, 0x42,                          // heart rate 120
      0x00, 0x00, 0xB4, 0x42,                          // cadence 90
      0x00, 0x00, 0x3C, 0x42,                          // latitude 47
      0x00, 0x00, 0x00, 0x41,                          // longitude 8
      0x00, 0x00, 0xFA, 0x43,                          // altitude 500
      0x00, 0x00, 0x48, 0x43,                          // power 200
      0x00, 0x00, 0x00, 0x00,                          // sixth channel 0
      0x00, 0x00, 0x80, 0x3E,                          // energy 0.25
      0x00,                                            // marker
  };
  EXPECT_EQ(RecordAt(bytes, 0), point0);
  for (int i = 0; i < 10800; ++i) {
    if (RecordAt(bytes, static_cast<std::size_t>(i)) != ExpectedWrittenRecord(i)) {
      ADD_FAILURE() << "record " << i;
      break;
    }
  }
  for (std::size_t i = 10800; i < 21600; ++i) {
    if (!IsBlank(bytes, i)) {
      ADD_FAILURE() << "record " << i << " is not blank";
      break;
    }
  }
  // The next point goes to record 10800 (the 10801st).
  CommitTestPoints(log, 10800, 10801);
  EXPECT_EQ(RecordAt(ReadFile(fFile), 10800), ExpectedWrittenRecord(10800));
}

TEST_F(RideLogFile, TheBlockIsReservedBeforeTheLastBlankRecordIsUsed) {
  TqtnRideLog log;
  Record(log, 10798);
  EXPECT_EQ(ReadFile(fFile).size(), kStart + kBlock);
  CommitTestPoints(log, 10798, 10799);  // the last blank record of the block follows
  EXPECT_EQ(ReadFile(fFile).size(), kStart + kBlock);
  CommitTestPoints(log, 10799, 10800);  // this one takes the last record: reserve first
  const auto bytes = ReadFile(fFile);
  EXPECT_EQ(bytes.size(), kStart + 2 * kBlock);
  EXPECT_EQ(RecordAt(bytes, 10799), ExpectedWrittenRecord(10799));
}

TEST_F(RideLogFile, ResumeNeedsElevenPoints) {
  {
    TqtnRideLog log;
    Record(log, 10);
  }
  TqtnRideLog log;
  EXPECT_TRUE(log.CheckFile(fFile));
  EXPECT_FALSE(log.Resume(fFile));
  EXPECT_FALSE(std::filesystem::exists(fFile));

  {
    TqtnRideLog first;
    Record(first, 11);
  }
  TqtnRideLog resumed;
  resumed.SetSyncFunction(test::NoSync);
  ASSERT_TRUE(resumed.Resume(fFile));
  EXPECT_EQ(resumed.PointCount(), 11);
  EXPECT_EQ(resumed.StartOffset(), 12.5f);
  EXPECT_EQ(resumed.Definition().PartCount(), 1);
  EXPECT_EQ(resumed.TotalDistance(), 55.0f);
  EXPECT_EQ(resumed.TotalElapsed(), 11.0);
  EXPECT_EQ(resumed.TotalEnergy(), 2.75f);
  CommitTestPoints(resumed, 11, 12);
  const auto bytes = ReadFile(fFile);
  EXPECT_EQ(RecordAt(bytes, 11), ExpectedWrittenRecord(11));  // record 12
  EXPECT_TRUE(IsBlank(bytes, 12));
  EXPECT_EQ(bytes.size(), kStart + kBlock);
}

TEST_F(RideLogFile, CrashAtABlockBoundaryIsResumed) {
  // A file whose block is full of points (the last record written): the
  // ride is taken up and a new block reserved.
  std::vector<std::uint8_t> bytes = ExpectedLiveFileStart();
  for (int i = 0; i < 10800; ++i) {
    const auto r = ExpectedWrittenRecord(i);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  WriteFile(fFile, bytes);
  TqtnRideLog log;
  log.SetSyncFunction(test::NoSync);
  EXPECT_TRUE(log.CheckFile(fFile));
  ASSERT_TRUE(log.Resume(fFile));
  EXPECT_EQ(log.PointCount(), 10800);
  EXPECT_EQ(ReadFile(fFile).size(), kStart + 2 * kBlock);
  CommitTestPoints(log, 10800, 10801);
  EXPECT_EQ(RecordAt(ReadFile(fFile), 10800), ExpectedWrittenRecord(10800));
}

TEST_F(RideLogFile, TornWritesAreRepairedOnResume) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
  };
  const Case cases[] = {
      {"point cut short after its leading marker",
       [](std::vector<std::uint8_t>& b) {
         auto r = ExpectedWrittenRecord(20);
         std::copy(r.begin(), r.begin() + 30, b.begin() + kStart + 20 * kRecord);
       }},
      {"point cut short before its trailing marker",
       [](std::vector<std::uint8_t>& b) {
         auto r = ExpectedWrittenRecord(20);
         std::copy(r.begin() + 30, r.end() - 1, b.begin() + kStart + 20 * kRecord + 30);
       }},
      {"block reservation cut short inside a record",
       [](std::vector<std::uint8_t>& b) { b.resize(b.size() + 3 * kRecord + 17, 0xFF); }},
      {"block reservation whose space reads as zeros",
       [](std::vector<std::uint8_t>& b) { b.resize(b.size() + 100 * kRecord + 5, 0x00); }},
      {"blank records with zero markers",
       [](std::vector<std::uint8_t>& b) {
         b[kStart + 30 * kRecord] = 0;
         b[kStart + 30 * kRecord + 64] = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TqtnRideLog log;
      Record(log, 20);
    }
    auto bytes = ReadFile(fFile);
    c.damage(bytes);
    WriteFile(fFile, bytes);
    TqtnRideLog log;
    log.SetSyncFunction(test::NoSync);
    EXPECT_TRUE(log.CheckFile(fFile));
    ASSERT_TRUE(log.Resume(fFile));
    EXPECT_EQ(log.PointCount(), 20);
    CommitTestPoints(log, 20, 21);
    log.CloseFile();
    const auto after = ReadFile(fFile);
    EXPECT_EQ((after.size() - kStart) % kBlock, 0u);
    EXPECT_EQ(RecordAt(after, 20), ExpectedWrittenRecord(20));
    for (std::size_t i = 21; i < (after.size() - kStart) / kRecord; ++i) {
      if (!IsBlank(after, i)) {
        ADD_FAILURE() << "record " << i << " is not blank";
        break;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(Damaged()));
  }
}

TEST_F(RideLogFile, DamagedFilesAreMovedAsideNeverDeleted) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
  };
  const Case cases[] = {
      {"shorter than a header", [](std::vector<std::uint8_t>& b) { b.resize(9); }},
      {"another version", [](std::vector<std::uint8_t>& b) { b[0] = 2; }},
      {"part count beyond the file", [](std::vector<std::uint8_t>& b) { b[13] = 0x7F; }},
      {"negative part count", [](std::vector<std::uint8_t>& b) { b[13] = 0xFF; }},
      {"a written point after a blank record",
       [](std::vector<std::uint8_t>& b) {
         const auto r = ExpectedWrittenRecord(40);
         std::copy(r.begin(), r.end(), b.begin() + kStart + 40 * kRecord);
       }},
      {"garbage after the points", [](std::vector<std::uint8_t>& b) { b[kStart + 500 * kRecord + 7] = 0x12; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TqtnRideLog log;
      Record(log, 20);
    }
    auto bytes = ReadFile(fFile);
    c.damage(bytes);
    WriteFile(fFile, bytes);
    TqtnRideLog log;
    EXPECT_FALSE(log.CheckFile(fFile));
    EXPECT_FALSE(std::filesystem::exists(fFile));
    ASSERT_TRUE(std::filesystem::exists(Damaged()));
    EXPECT_TRUE(ReadFile(Damaged()) == bytes);
    // Resume moves a damaged file aside as well.
    WriteFile(fFile, bytes);
    EXPECT_FALSE(log.Resume(fFile));
    EXPECT_FALSE(std::filesystem::exists(fFile));
    auto second = fFile;
    second += ".damaged.1";
    EXPECT_TRUE(std::filesystem::exists(second));
    std::filesystem::remove(Damaged());
    std::filesystem::remove(second);
  }
}

TEST_F(RideLogFile, MovingAsideNeverReplacesAKeptCopy) {
  // Kept copies ".damaged" and ".damaged.1" to ".damaged.1000" are taken;
  // the next damaged file goes to ".damaged.1001" and each copy keeps its bytes.
  const auto copyName = [this](int n) {
    auto p = fFile;
    p += n == 0 ? std::string(".damaged") : ".damaged." + std::to_string(n);
    return p;
  };
  for (int n = 0; n <= 1000; ++n) WriteFile(copyName(n), {static_cast<std::uint8_t>(n), 0x42});
  const std::vector<std::uint8_t> damaged = {1, 2, 3};
  WriteFile(fFile, damaged);
  TqtnRideLog log;
  EXPECT_FALSE(log.CheckFile(fFile));
  EXPECT_FALSE(std::filesystem::exists(fFile));
  EXPECT_EQ(ReadFile(copyName(1001)), damaged);
  for (int n = 0; n <= 1000; ++n)
    ASSERT_EQ(ReadFile(copyName(n)), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(n), 0x42})) << n;
  // Resume keeps counting as well.
  WriteFile(fFile, damaged);
  EXPECT_FALSE(log.Resume(fFile));
  EXPECT_EQ(ReadFile(copyName(1002)), damaged);
}

TEST_F(RideLogFile, ErrorsDeleteNothing) {
  TqtnRideLog log;
  Record(log, 15);
  // A failing sync raises; the file and its points stay.
  log.SetSyncFunction([](int) {
    errno = EIO;
    return -1;
  });
  test::FillTestPoint(log.AddPoint(), 15);
  EXPECT_THROW(log.CommitPoint(), std::runtime_error);
  log.CloseFile();
  EXPECT_TRUE(std::filesystem::exists(fFile));

  // A file held by another writer cannot be resumed, and stays.
  const int holder = ::open(fFile.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  TqtnRideLog other;
  EXPECT_THROW(other.Resume(fFile), std::runtime_error);
  ::close(holder);
  EXPECT_TRUE(std::filesystem::exists(fFile));
  EXPECT_FALSE(std::filesystem::exists(Damaged()));
  // Missing files are simply not resumable.
  EXPECT_FALSE(other.CheckFile(fDir.Path() / "none.ride_state"));
  EXPECT_FALSE(other.Resume(fDir.Path() / "none.ride_state"));
}

TEST_F(RideLogFile, SavedCopyIsCompact) {
  TqtnRideLog log;
  Record(log, 3);
  const auto saved = fDir.Path() / "copy.ride";
  log.SaveToFile(saved);
  std::vector<std::uint8_t> expected = ExpectedLiveFileStart();
  expected[2] = 3;  // the point count
  for (int i = 0; i < 3; ++i) {
    const auto r = ExpectedWrittenRecord(i);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(ReadFile(saved), expected);
  TqtnRideLog loaded;
  loaded.LoadFromFile(saved);
  EXPECT_EQ(loaded.PointCount(), 3);
  EXPECT_EQ(loaded.TotalDistance(), 15.0f);
}

TEST(RideLogRecords, OneRuleForWrittenAndBlank) {
  TqtnRideLogRecordBytes allFF;
  allFF.fill(0xFF);
  auto zeroMarkers = allFF;
  zeroMarkers[0] = zeroMarkers[64] = 0;
  auto oneDataByte = zeroMarkers;
  oneDataByte[30] = 0x12;
  TqtnRideLogRecordBytes zeros{};
  auto leadingOnly = allFF;
  leadingOnly[0] = 0;
  leadingOnly[5] = 1;
  struct Case {
    const char* name;
    const TqtnRideLogRecordBytes* bytes;
    TqtnRideLogRecordKind kind;
  };
  const Case cases[] = {
      {"all 0xFF", &allFF, TqtnRideLogRecordKind::Blank},
      {"zero markers around 0xFF", &zeroMarkers, TqtnRideLogRecordKind::Blank},
      {"one data byte", &oneDataByte, TqtnRideLogRecordKind::Written},
      {"all zero", &zeros, TqtnRideLogRecordKind::Empty},
      {"trailing marker missing", &leadingOnly, TqtnRideLogRecordKind::Torn},
  };
  for (const Case& c : cases) EXPECT_EQ(qtnClassifyRideLogRecord(c.bytes->data()), c.kind) << c.name;
}

TEST(RideLogDefinition, PartsAndIdentity) {
  const TqtnRideLogDef def = test::OnePartDefinition();
  EXPECT_EQ(def.TotalLength(), 800.0f);
  EXPECT_EQ(def.getPart(0).Length, 800.0f);
  for (int bad : {-1, 1}) {
    try {
      def.getPart(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "TqtnLogRideDef.getPart: index out of range");
    }
  }
  // SHA-1 of the row "0169", 1000, 100, 900 (int32 each).
  EXPECT_EQ(yrn::yrnSha1DigestToHex(def.Identity()), "bd32ecd034283bb324e943954029cfac7352d56f");
  EXPECT_EQ(TqtnRideLogDef::ComputeIdentity({}), TqtnRideIdentity{});
  // Same parts after rounding give the same identity; a metre more does not.
  const auto same = TqtnRideLogDef::ComputeIdentity({TqtnRideLogDefPart::Create("0169", 1000.4f, 99.6f, 900.0f)});
  const auto moved = TqtnRideLogDef::ComputeIdentity({TqtnRideLogDefPart::Create("0169", 1000.0f, 101.0f, 900.0f)});
  EXPECT_EQ(same, def.Identity());
  EXPECT_NE(moved, def.Identity());
  try {
    TqtnRideLogDefPart::Create("016", 1, 0, 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "TqtnSkuRec: invalid SKU length");
  }
}

TEST(RideLogNames, LiveFileNameIsOneSafeComponent) {
  struct Case {
    const char* rideName;
    const char* fileName;
  };
  const Case cases[] = {
      {"0169_Alpe d'Huez", "0169_Alpe d'Huez.ride_state"},
      {"../../etc/passwd", "_.._etc_passwd.ride_state"},
      {"..", "ride.ride_state"},
      {"", "ride.ride_state"},
      {"a/b\\c:d\n", "a_b_c_d_.ride_state"},
      {".hidden", "hidden.ride_state"},
      {"Col de la Croix-de-Fer \xC3\xA9t\xC3\xA9", "Col de la Croix-de-Fer \xC3\xA9t\xC3\xA9.ride_state"},
  };
  const std::filesystem::path folder = "/data/user/ride_state";
  for (const Case& c : cases) {
    const auto path = TqtnRideLog::LiveFilePath(folder, c.rideName);
    EXPECT_EQ(path.parent_path(), folder) << c.rideName;
    EXPECT_EQ(path.filename().string(), c.fileName) << c.rideName;
  }
  EXPECT_LE(TqtnRideLog::SafeFileComponent(std::string(500, 'x')).size(), 200u);
}

TEST(RideLogReading, PointsAndDistanceRanges) {
  TqtnRideLog log;
  for (int i = 0; i < 10; ++i) {
    auto& p = log.AddPoint();
    p.Distance = 100.0f;  // 100 m per point: the last point lies at 1000 m
    p.Power = static_cast<float>(i);
    log.CommitPoint();
  }
  int first = 0, last = 0;
  EXPECT_TRUE(log.FindDistanceRange(250.0f, 650.0f, first, last));
  EXPECT_EQ(first, 2);  // 300 m
  EXPECT_EQ(last, 5);   // 600 m
  EXPECT_FALSE(log.FindDistanceRange(500.0f, 1000.0f, first, last));
  EXPECT_FALSE(log.FindDistanceRange(0.0f, 50.0f, first, last));
  EXPECT_THROW(log.GetPoint(10), std::runtime_error);
  EXPECT_THROW(log.GetPoint(-1), std::runtime_error);
  const auto series = log.GetResampledSeries(4);
  EXPECT_EQ(series.Power, (std::vector<float>{0, 2, 5, 8}));
  EXPECT_THROW(log.GetResampledSeries(0), std::runtime_error);
}

}  // namespace
}  // namespace qtn
