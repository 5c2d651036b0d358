#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// How much a reading of a file grows the reading process's memory at its
// most (KiB): aRead runs in a forked child, which reports its peak
// resident size before and after. A child that dies (a failed
// allocation) fails the test.
long PeakGrowthKiB(const std::function<void()>& aRead) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    aRead();
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    const long growth = after.ru_maxrss - before.ru_maxrss;
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  long growth = -1;
  const ssize_t n = ::read(pipeFds[0], &growth, sizeof growth);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reading process died";
  return n == sizeof growth ? growth : -1;
}

// Files in a live file's place that no writer of the program leaves: a
// FIFO (opened without waiting, never read), and live files of a few
// points made 64 GiB long (sparse), far longer than a live file of their
// points can be, and such a file with no ride log in it at all. Their
// identity is read from their header alone; none of them is a live file
// of written points (so none counts as fewer than 11 points, which would
// be deleted), the check and the resume move each aside whole, never
// deleting it; and no reader grows the process by more than a few MB. A
// live file whose point area is the block of its points and the next one
// (a reservation) is whole; one more block is too long.
TEST_F(RideLogFile, AFileNoWriterLeavesCostsNoMoreThanItsWrittenPoints) {
  constexpr std::uint64_t k64GiB = std::uint64_t{64} << 30;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool header;                   // its identity is the test ride's
    std::optional<std::int64_t> written;
  };
  const auto recorded = [this](int aPoints, std::uint64_t aSize) {
    return [this, aPoints, aSize](const std::filesystem::path& aFile) {
      {
        TqtnRideLog log;
        Record(log, aPoints);
      }
      if (aFile != fFile) std::filesystem::rename(fFile, aFile);
      if (aSize > 0) std::filesystem::resize_file(aFile, aSize);
    };
  };
  const Case cases[] = {
      {"40 points, 64 GiB long", recorded(40, k64GiB), true, std::nullopt},
      {"5 points, 64 GiB long", recorded(5, k64GiB), true, std::nullopt},
      {"no ride log, 64 GiB long",
       [](const std::filesystem::path& aFile) {
         WriteFile(aFile, {});
         std::filesystem::resize_file(aFile, k64GiB);
       },
       false, std::nullopt},
      {"20 points, two blocks long", recorded(20, kStart + 2 * kBlock), true, 20},
      {"20 points, three blocks long", recorded(20, kStart + 3 * kBlock), true, std::nullopt},
      {"a FIFO", [](const std::filesystem::path& aFile) { ASSERT_EQ(::mkfifo(aFile.c_str(), 0600), 0); }, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(fFile);
    c.make(fFile);
    if (HasFatalFailure()) return;
    const std::optional<TqtnRideIdentity> identity = TqtnRideLog::LiveFileIdentity(fFile);
    EXPECT_EQ(identity.has_value(), c.header);
    if (c.header && identity) {
      EXPECT_EQ(*identity, test::OnePartDefinition().Identity());
    }
    EXPECT_EQ(TqtnRideLog::LiveFileWrittenPoints(fFile), c.written);
    std::error_code ec;
    const auto size = std::filesystem::file_size(fFile, ec);
    for (const bool resume : {false, true}) {
      SCOPED_TRACE(resume ? "resume" : "check");
      const long grown = PeakGrowthKiB([&] {
        TqtnRideLog log;
        log.SetSyncFunction(test::NoSync);
        const bool taken = resume ? log.Resume(fFile) : log.CheckFile(fFile);
        if (taken != c.written.has_value()) ::_exit(3);
        (void)TqtnRideLog::LiveFileWrittenPoints(fFile);
        (void)TqtnRideLog::LiveFileIdentity(fFile);
      });
      EXPECT_GE(grown, 0);
      EXPECT_LT(grown, 16 * 1024) << "KiB";
      if (c.written) {
        EXPECT_TRUE(std::filesystem::exists(fFile));
        continue;
      }
      // Moved aside whole.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(fFile)));
      const std::filesystem::path aside = Damaged();
      ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
      if (!ec) {
        EXPECT_EQ(std::filesystem::file_size(aside), size);
      }
      std::filesystem::rename(aside, fFile);
    }
    std::filesystem::remove(fFile);
  }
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
    std::string rideName;
    std::string fileName;
  };
  const std::string x200(200, 'x');
  const std::string x182(182, 'x');
  const std::string x181(181, 'x');
  const Case cases[] = {
      // Plain names are their own file names, as they always were.
      {"0169_Alpe d'Huez", "0169_Alpe d'Huez.ride_state"},
      {"Col du Galibier", "Col du Galibier.ride_state"},
      {"Col de la Croix-de-Fer \xC3\xA9t\xC3\xA9", "Col de la Croix-de-Fer \xC3\xA9t\xC3\xA9.ride_state"},
      {"ride", "ride.ride_state"},
      {"a_b", "a_b.ride_state"},
      {"a..b", "a..b.ride_state"},
      {"Ride_0001", "Ride_0001.ride_state"},
      {"x~0123456789abcdef", "x~0123456789abcdef.ride_state"},
      {x200, x200 + ".ride_state"},
      // Any other name: the part kept, '~', 16 hex digits of the SHA-1 of
      // the whole name, '.'.
      {"Col du Galibier.", "Col du Galibier~caebebd55aece50c..ride_state"},
      {"Col du Galibier ", "Col du Galibier~7f758d0c00459420..ride_state"},
      {" a", "a~05186dbc2774b3f2..ride_state"},
      {"a/b", "a_b~3ec69c85a4ff9683..ride_state"},
      {"a:b", "a_b~dcea6d9ccd3d20ba..ride_state"},
      {"a*b", "a_b~1dd5524156865efa..ride_state"},
      {"a\tb", "a_b~89df1bfd2d7396f9..ride_state"},
      {"../../etc/passwd", "_.._etc_passwd~936d7c04cd83ef94..ride_state"},
      {"..", "ride~9d891e731f75deae..ride_state"},
      {"...", "ride~6eae3a5b062c6d0d..ride_state"},
      {"", "ride~da39a3ee5e6b4b0d..ride_state"},
      {"ride.", "ride~52f0773a69a6fd14..ride_state"},
      {"a/b\\c:d\n", "a_b_c_d_~9edd95d537f33a8c..ride_state"},
      {".hidden", "hidden~92f73832be5afbe3..ride_state"},
      {x200 + std::string(100, 'a'), x182 + "~13dade835e945549..ride_state"},
      {x200 + std::string(100, 'b'), x182 + "~30db9a2ce3766626..ride_state"},
      {std::string(500, 'x'), x182 + "~dc31b173a0a99f41..ride_state"},
      // The cut falls inside the two bytes of the e: the whole character goes.
      {x181 + "\xC3\xA9" + std::string(200, 'y'), x181 + "~aabbf496ebae5ffb..ride_state"},
  };
  const std::filesystem::path folder = "/data/user/ride_state";
  for (const Case& c : cases) {
    const auto path = TqtnRideLog::LiveFilePath(folder, c.rideName);
    EXPECT_EQ(path.parent_path(), folder) << c.rideName;
    EXPECT_EQ(path.filename().string(), c.fileName) << c.rideName;
    EXPECT_LE(TqtnRideLog::SafeFileComponent(c.rideName).size(), 200u) << c.rideName;
  }
}

// Each group's names were once made into one file name (what the blanks,
// dots, replaced characters or the cut at 200 bytes left of them): now no
// two names of all of them share one.
TEST(RideLogNames, NamesThatOnceMadeOneFileNameEachHaveTheirOwn) {
  const std::string x200(200, 'x');
  const std::vector<std::vector<std::string>> groups = {
      {"Col du Galibier", "Col du Galibier.", "Col du Galibier ", " Col du Galibier", ".Col du Galibier",
       "Col du Galibier. ."},
      {"a", " a", "a ", ".a", "a.", " a. "},
      {"a_b", "a/b", "a:b", "a*b", "a\tb", "a\\b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\x7F" "b", "a\nb",
       std::string("a\0b", 3)},
      {"ride", "", "...", " ", ". .", "ride.", " ride", ".ride"},
      {x200, x200 + std::string(100, 'a'), x200 + std::string(100, 'b'), x200 + ".", x200 + "x"},
  };
  std::map<std::string, std::string> nameOfFile;
  for (const auto& group : groups) {
    for (const std::string& name : group) {
      const std::string file = TqtnRideLog::SafeFileComponent(name);
      const auto [it, added] = nameOfFile.emplace(file, name);
      EXPECT_TRUE(added) << "\"" << name << "\" and \"" << it->second << "\" share " << file;
      for (const std::string& other : group)
        EXPECT_EQ(TqtnRideLog::ShareLiveFile(name, other), name == other) << name << " / " << other;
    }
  }
}

// Why no name gets a plain name's file: a plain name is its own file name,
// and what any other name gets is never plain. Checked on every name of up
// to four characters from blanks, dots, characters that are replaced or cut
// and ordinary ones, and on names about the length bound.
TEST(RideLogNames, OnlyAPlainNameHasAPlainFileNameAndNoTwoNamesShareOne) {
  const std::string alphabet[] = {"a", ".", " ", "/", "_", "\t", "~", "0", "\xC3", "\xA9", "\xC3\xA9", ":"};
  std::vector<std::string> names = {""};
  for (std::size_t from = 0, length = 1; length <= 4; ++length) {
    const std::size_t to = names.size();
    for (std::size_t i = from; i < to; ++i)
      for (const std::string& c : alphabet) names.push_back(names[i] + c);
    from = to;
  }
  for (std::size_t n : {180u, 181u, 182u, 183u, 199u, 200u, 201u, 300u}) {
    for (const char* end : {"", "x", ".", " ", "/", "\xC3\xA9"}) {
      names.push_back(std::string(n, 'x') + end);
      names.push_back(std::string(n - 1, 'x') + "\xC3\xA9" + end);
      names.push_back(" " + std::string(n, 'x') + end);
    }
  }
  std::set<std::string> distinct(names.begin(), names.end());
  std::map<std::string, std::string> nameOfFile;
  int plain = 0;
  for (const std::string& name : distinct) {
    const std::string file = TqtnRideLog::SafeFileComponent(name);
    ASSERT_FALSE(file.empty());
    EXPECT_LE(file.size(), 200u) << name;
    EXPECT_EQ(file.find('/'), std::string::npos) << name;
    EXPECT_NE(file.front(), '.') << name;
    EXPECT_EQ(file.find('\0'), std::string::npos) << name;
    if (TqtnRideLog::PlainFileName(name)) {
      ++plain;
      EXPECT_EQ(file, name);
    } else {
      EXPECT_FALSE(TqtnRideLog::PlainFileName(file)) << name << " -> " << file;
      EXPECT_EQ(file.back(), '.') << name;
    }
    const auto [it, added] = nameOfFile.emplace(file, name);
    EXPECT_TRUE(added) << "\"" << name << "\" and \"" << it->second << "\" share " << file;
  }
  EXPECT_GT(plain, 1000);
  EXPECT_GT(distinct.size() - plain, 10000u);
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
