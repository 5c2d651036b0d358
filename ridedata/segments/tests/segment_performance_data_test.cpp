/*
 * Tests for TqtnSegmentPerformanceData, the store that holds the results of each segment (SKU,
 * start, stop) and user as a bucket of at most five and mirrors them as .spf files in the user's
 * seg-perf folder. SetUp points the folders object into a temporary folder. Result then builds
 * results of one-second points, so a result's point count is also its duration in seconds and the
 * seconds field of its file name. Each test drives the store through AddPerformance,
 * LoadUserFiles, GetBestPerformances, ClearPerformance or CopyUserFiles and checks both the
 * buckets in memory and the files left on disk.
 */
#include "ridedata/segments/segment_performance_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

#include "ridedata/segments/tests/segments_test_support.h"
#include "support/io/folders.h"
#include "support/text/date_time.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;
using test::FileNames;
using test::ReadBytes;
using test::TTempFolder;
using test::WriteBytes;

// Ten-character user key; it is the last field of every file name built by NameOf.
constexpr const char* cUser = "0000012345";
// A second user, for merged best results and for files whose header names someone else.
constexpr const char* cOtherUser = "0000099999";

// Shared fixture: a temporary folder tree, the folders object built on it, and helpers that make
// results and predict their file names.
class SegmentStoreTest : public ::testing::Test {
 protected:
  // The program folder is created before Initialize gets a path inside it, so every path the
  // folders object hands out stays below fTemp.
  void SetUp() override {
    fs::create_directories(fTemp.Path() / "program");
    fFolders.Initialize(true, fTemp.Path() / "program" / "zelvo", fTemp.Path() / "tmp");
  }

  // Folder holding a user's .spf files; tests list it to see what the store wrote or deleted.
  fs::path SegPerf(const char* aUser) { return fFolders.GetUserSegPerfDirectory(aUser); }
  // Parent of the per-user folders; tests check that no folder appears here for a foreign or
  // unsafe key.
  fs::path UsersFolder() { return fFolders.DataDirectory() / "users"; }

  // A result of aSeconds one-second points over the segment 101..10099 of
  // 0123, ridden on day aDay of September 2024.
  static TqtnSegmentPerformance Result(std::int32_t aSeconds, int aDay, const char* aUser = cUser,
                                       std::int32_t aStart = 101, std::int32_t aStop = 10099) {
    // The segment and user set by Init are what the store groups results by; DateTime only changes
    // the file name's date stamp.
    TqtnSegmentPerformance performance;
    performance.Init("0123", aUser, aStart, aStop);
    performance.DateTime = yrn::yrnEncodeDateTime(2024, 9, aDay, 10, 30, 0);
    performance.Points.SetCount(aSeconds);
    for (std::int32_t i = 0; i < aSeconds; ++i) {
      // Point i is at i * 30, so GetPoint(2) reads 60 in the merge test after the points come back
      // from disk.
      performance.Points.Points[static_cast<std::size_t>(i)] = static_cast<float>(i) * 30.0f;
    }
    performance.Points.UpdateDeltas();
    // Duration follows from the point count, so Seconds() and the name's seconds field both equal
    // aSeconds.
    performance.UpdateDuration();
    performance.AveragePower = 250.0f;
    performance.Weight = 70.0f;
    return performance;
  }

  // Result is fully determined by its arguments, so this gives exactly the name the store writes
  // for the same result.
  static std::string NameOf(std::int32_t aSeconds, int aDay, const char* aUser = cUser) {
    return Result(aSeconds, aDay, aUser).FileName() + ".spf";
  }

  // Lists the bucket's records in bucket order, fastest first, for whole-bucket comparisons.
  static std::vector<std::int64_t> Seconds(const TqtnSegmentPerformanceData::TBucket& aBucket) {
    std::vector<std::int64_t> seconds;
    for (std::int32_t i = 0; i < aBucket.Count(); ++i) seconds.push_back(aBucket.GetRecord(i).Seconds());
    return seconds;
  }

  // Every file below the data folder with its bytes and change time.
  std::map<fs::path, std::pair<std::vector<std::uint8_t>, fs::file_time_type>> Snapshot() {
    // Keeping the write time next to the bytes makes any rewrite show up, even one that writes
    // identical content.
    std::map<fs::path, std::pair<std::vector<std::uint8_t>, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(fFolders.DataDirectory())) {
      if (entry.is_regular_file()) files[entry.path()] = {ReadBytes(entry.path()), entry.last_write_time()};
    }
    return files;
  }

  TTempFolder fTemp;
  TqtnFolders fFolders;
};

// Five results fill the bucket; a sixth, faster one must push out the slowest both in memory and
// on disk.
TEST_F(SegmentStoreTest, SixResultsKeepTheFiveFastestOnDisk) {
  TqtnSegmentPerformanceData store(&fFolders);
  const std::int32_t times[] = {300, 310, 320, 330, 340};
  for (int i = 0; i < 5; ++i) store.AddPerformance(Result(times[i], i + 1));
  EXPECT_EQ(FileNames(SegPerf(cUser)).size(), 5u);

  // AddPerformance returns the place the new result takes: 290 s is the fastest, so 0, and the 340
  // s result and its file go.
  EXPECT_EQ(store.AddPerformance(Result(290, 6)), 0);
  ASSERT_EQ(store.BucketCount(), 1);
  EXPECT_EQ(Seconds(store.GetBucket(0)), (std::vector<std::int64_t>{290, 300, 310, 320, 330}));
  // FileNames comes back sorted; as names start with the date stamp, that is day order, so day 6
  // comes last.
  EXPECT_EQ(FileNames(SegPerf(cUser)),
            (std::vector<std::string>{NameOf(300, 1), NameOf(310, 2), NameOf(320, 3), NameOf(330, 4),
                                      NameOf(290, 6)}));
  // The files hold the whole results.
  TqtnSegmentPerformance read;
  // Reading the file back shows that the whole point array was written, not just the header.
  ASSERT_TRUE(read.LoadFromFile(SegPerf(cUser) / NameOf(290, 6)));
  EXPECT_EQ(read.Points.Count, 290);
  EXPECT_EQ(read.UserKey.AsString(), cUser);
}

// One purge strategy with the seconds and days it must leave in the full bucket.
struct TFullBucketCase {
  std::int32_t Strategy;
  std::vector<std::int64_t> Kept;
  std::vector<int> KeptDays;  // the days of the kept files
};

// Lets gtest print a case as its strategy's name.
void PrintTo(const TFullBucketCase& aCase, std::ostream* aOut) {
  *aOut << (aCase.Strategy == TqtnSegmentPerformanceData::qtnPurgeBest ? "purge best" : "purge worst");
}

class SegmentStoreFullBucket : public SegmentStoreTest,
                               public ::testing::WithParamInterface<TFullBucketCase> {};

// With 300..340 stored, a slower 350 s result takes place 4; the strategy picks which stored
// result makes room, and the new one stays either way.
TEST_P(SegmentStoreFullBucket, SlowerResultPurgesByStrategy) {
  const TFullBucketCase& c = GetParam();
  TqtnSegmentPerformanceData store(&fFolders);
  store.SetPurgeStrategy(c.Strategy);
  for (int i = 0; i < 5; ++i) store.AddPerformance(Result(300 + 10 * i, i + 1));
  EXPECT_EQ(store.AddPerformance(Result(350, 6)), 4);
  EXPECT_EQ(Seconds(store.GetBucket(0)), c.Kept);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < c.Kept.size(); ++i) {
    expected.push_back(NameOf(static_cast<std::int32_t>(c.Kept[i]), c.KeptDays[i]));
  }
  // Sorted because FileNames is sorted; it keeps the check right whatever the order of the case's
  // lists.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FileNames(SegPerf(cUser)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, SegmentStoreFullBucket,
    ::testing::Values(
        TFullBucketCase{TqtnSegmentPerformanceData::qtnPurgeBest, {310, 320, 330, 340, 350}, {2, 3, 4, 5, 6}},
        TFullBucketCase{TqtnSegmentPerformanceData::qtnPurgeWorst, {300, 310, 320, 330, 350}, {1, 2, 3, 4, 6}}));

// A result with the same seconds for the same segment and user is refused with -1 even on another
// day, and no second file is written.
TEST_F(SegmentStoreTest, EqualTimeIsNotStoredTwice) {
  TqtnSegmentPerformanceData store(&fFolders);
  store.AddPerformance(Result(300, 1));
  EXPECT_EQ(store.AddPerformance(Result(300, 2)), -1);
  EXPECT_EQ(store.GetBucket(0).Count(), 1);
  EXPECT_EQ(FileNames(SegPerf(cUser)), std::vector<std::string>{NameOf(300, 1)});
}

// A two-point result is faster than 300 s, so it takes place 0, but it gets no file because such a
// record writes nothing.
TEST_F(SegmentStoreTest, TwoPointResultIsHeldButNeverWritten) {
  TqtnSegmentPerformanceData store(&fFolders);
  store.AddPerformance(Result(300, 1));
  EXPECT_EQ(store.AddPerformance(Result(2, 2)), 0);
  EXPECT_EQ(store.GetBucket(0).Count(), 2);
  // The empty path is how a bucket marks a record that exists only in memory.
  EXPECT_TRUE(store.GetBucket(0).GetRecordFile(0).empty());
  EXPECT_EQ(FileNames(SegPerf(cUser)).size(), 1u);

  // Reloading rebuilds the bucket from disk alone, so the unwritten two-point result is gone.
  store.LoadUserFiles(SegPerf(cUser), {"0123"});
  EXPECT_EQ(Seconds(store.GetBucket(0)), std::vector<std::int64_t>{300});
}

// Seconds are written with five digits, so 10 s and 11 s results get different names and files.
TEST_F(SegmentStoreTest, TenAndElevenSecondsKeepTheirOwnFiles) {
  TqtnSegmentPerformanceData store(&fFolders);
  for (int i = 0; i < 5; ++i) store.AddPerformance(Result(10 + i, i + 1));
  EXPECT_TRUE(fs::exists(SegPerf(cUser) / NameOf(10, 1)));
  EXPECT_NE(NameOf(11, 2).find("_00011_"), std::string::npos);

  // "Purge best": the 10 s result goes, the 11 s file stays.
  store.AddPerformance(Result(15, 6));
  EXPECT_FALSE(fs::exists(SegPerf(cUser) / NameOf(10, 1)));
  EXPECT_TRUE(fs::exists(SegPerf(cUser) / NameOf(11, 2)));
  EXPECT_EQ(Seconds(store.GetBucket(0)), (std::vector<std::int64_t>{11, 12, 13, 14, 15}));

  // A fresh store loaded from the folder sees exactly the five results still on disk.
  TqtnSegmentPerformanceData reloaded(&fFolders);
  EXPECT_TRUE(reloaded.LoadUserFiles(SegPerf(cUser), {"0123"}).empty());
  EXPECT_EQ(Seconds(reloaded.GetBucket(0)), (std::vector<std::int64_t>{11, 12, 13, 14, 15}));
}

TEST_F(SegmentStoreTest, OlderFilesSharingANameSuffixAreDeletedOneByOne) {
  // Files of an older writer name 10 s and 11 s alike ("00010"); a pushed
  // out result deletes its own file only.
  const fs::path folder = SegPerf(cUser);
  // Builds an older-style name: the five seconds digits and their underscore, the 6 characters
  // just before the user key, become "00010" whatever the real seconds.
  const auto olderName = [](const TqtnSegmentPerformance& aResult) {
    const std::string name = aResult.FileName();
    // For a name ending "_10099_00011_0000012345", this index points at the first of the "00011"
    // digits.
    const std::size_t at = name.size() - std::string(cUser).size() - 6;
    return name.substr(0, at) + "00010_" + cUser + ".spf";
  };
  const TqtnSegmentPerformance ten = Result(10, 1);
  const TqtnSegmentPerformance eleven = Result(11, 2);
  ASSERT_TRUE(ten.SaveToFile(folder / olderName(ten)));
  ASSERT_TRUE(eleven.SaveToFile(folder / olderName(eleven)));
  for (int i = 0; i < 3; ++i) Result(12 + i, 3 + i).SaveToFile(folder / NameOf(12 + i, 3 + i));

  TqtnSegmentPerformanceData store(&fFolders);
  // An empty list means no file was skipped as damaged.
  EXPECT_TRUE(store.LoadUserFiles(folder, {"0123"}).empty());
  EXPECT_EQ(Seconds(store.GetBucket(0)), (std::vector<std::int64_t>{10, 11, 12, 13, 14}));
  // The slower 20 s result makes room by dropping the 10 s one; only that file goes, although both
  // older names match from character 20 on.
  store.AddPerformance(Result(20, 9));
  EXPECT_FALSE(fs::exists(folder / olderName(ten)));
  EXPECT_TRUE(fs::exists(folder / olderName(eleven)));
}

// Results of one segment, user and whole-second duration finished within
// one second (here by two stores, as a ride and its pacers or a copy from
// another profile would): a taken name moves its date stamp on a second at
// a time, so no result overwrites another; the same result is kept once.
struct TSameSecondCase {
  // Used only to name the test.
  const char* Name;
  int Hour, Minute, Second;          // of the results' date (31 December 2024)
  std::vector<bool> SameAsFirst;     // the later results: a copy of the first one?
  std::vector<std::string> Stamps;   // the date stamps of the files, in order of saving
};

class SegmentStoreSameSecond : public SegmentStoreTest, public ::testing::WithParamInterface<TSameSecondCase> {};

// Each result goes through a new store, so a name already taken is seen only through the files on
// disk.
TEST_P(SegmentStoreSameSecond, EveryResultKeepsItsOwnFile) {
  const TSameSecondCase& c = GetParam();
  const fs::path folder = SegPerf(cUser);
  std::vector<TqtnSegmentPerformance> results;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i <= c.SameAsFirst.size(); ++i) {
    TqtnSegmentPerformance result = Result(300, 1);
    // The 250 milliseconds put every result inside one and the same second.
    result.DateTime = yrn::yrnEncodeDateTime(2024, 12, 31, c.Hour, c.Minute, c.Second, 250);
    // A different average power makes a different ride; a result left alone is an exact copy of
    // the first.
    if (i > 0 && !c.SameAsFirst[i - 1]) result.AveragePower = 200.0f + static_cast<float>(i);  // another ride
    TqtnSegmentPerformanceData store(&fFolders);  // each its own store
    // Every store here starts with an empty bucket, so each result takes place 0.
    ASSERT_EQ(store.AddPerformance(result), 0);
    files.push_back(store.GetBucket(0).GetRecordFile(0));
    results.push_back(result);
  }
  std::vector<std::string> stamps;
  // The first 19 characters are the "YYYY_MM_DD_HH_MM_SS" stamp.
  for (const fs::path& file : files) stamps.push_back(file.filename().string().substr(0, 19));
  EXPECT_EQ(stamps, c.Stamps);
  // One file per different result, each loading as its own result.
  const std::vector<std::string> names = FileNames(folder);
  // Copies of the first result reuse its file, so there are as many files as distinct paths.
  EXPECT_EQ(names.size(), std::set<fs::path>(files.begin(), files.end()).size());
  // From character 20 on, past the stamp and its underscore, every name here must agree.
  const std::string suffix = results[0].FileName().substr(20) + ".spf";
  for (std::size_t i = 0; i < files.size(); ++i) {
    TqtnSegmentPerformance read;
    ASSERT_TRUE(read.LoadFromFile(files[i]));
    EXPECT_EQ(read.AveragePower, results[i].AveragePower);
    EXPECT_EQ(read.DateTime, results[i].DateTime);  // the header keeps the real time
    EXPECT_EQ(files[i].filename().string().substr(20), suffix);  // so the deletion pattern matches
  }
  // The deletion pattern ("????????????????????" + the name from character
  // 20) takes every one of them.
  for (const std::string& name : names)
    if (name.size() == 20 + suffix.size() && name.substr(20) == suffix) fs::remove(folder / name);
  EXPECT_TRUE(FileNames(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentStoreSameSecond,
    ::testing::Values(TSameSecondCase{"two rides", 10, 30, 0, {false}, {"2024_12_31_10_30_00", "2024_12_31_10_30_01"}},
                      TSameSecondCase{"three rides", 10, 30, 0, {false, false},
                                      {"2024_12_31_10_30_00", "2024_12_31_10_30_01", "2024_12_31_10_30_02"}},
                      TSameSecondCase{"the same ride again", 10, 30, 0, {true},
                                      {"2024_12_31_10_30_00", "2024_12_31_10_30_00"}},
                      TSameSecondCase{"another ride, then the first again", 10, 30, 0, {false, true},
                                      {"2024_12_31_10_30_00", "2024_12_31_10_30_01", "2024_12_31_10_30_00"}},
                      TSameSecondCase{"at the turn of the year", 23, 59, 59, {false},
                                      {"2024_12_31_23_59_59", "2025_01_01_00_00_00"}}),
    [](const ::testing::TestParamInfo<TSameSecondCase>& aInfo) {
      // gtest allows only letters, digits and underscores in parameter names, so everything else
      // becomes '_'.
      std::string name = aInfo.param.Name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Loading only reads: it must neither rewrite, rename nor delete any file here, nor create a
// folder for the user named in a foreign header.
TEST_F(SegmentStoreTest, LoadingNeverRewritesOrMovesFiles) {
  const fs::path folder = SegPerf(cUser);
  {
    TqtnSegmentPerformanceData writer(&fFolders);
    for (int i = 0; i < 3; ++i) writer.AddPerformance(Result(300 + i, i + 1));
  }
  // A result whose header names another user, copied into this folder.
  const TqtnSegmentPerformance foreign = Result(280, 9, cOtherUser);
  // Saved under this user's folder, though its header carries the other user's key.
  ASSERT_TRUE(foreign.SaveToFile(folder / foreign.FileName().append(".spf")));
  // Removed so that the final check shows that loading does not create it.
  fs::remove_all(UsersFolder() / cOtherUser);

  const auto before = Snapshot();
  TqtnSegmentPerformanceData store(&fFolders);
  EXPECT_TRUE(store.LoadUserFiles(folder, {"0123"}).empty());
  // The foreign result lands in a bucket of its own, next to this user's bucket.
  EXPECT_EQ(store.BucketCount(), 2);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(UsersFolder() / cOtherUser));

  // FindBucket matches on the segment and user of the given result; Result(1, 1) supplies only
  // those keys.
  const TqtnSegmentPerformanceData::TBucket* own = store.FindBucket(Result(1, 1));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(Seconds(*own), (std::vector<std::int64_t>{300, 301, 302}));
  // Loaded records point at the files they came from.
  EXPECT_EQ(own->GetRecordFile(0), folder / NameOf(300, 1));
}

// Six valid files of one segment: loading keeps the five fastest and deletes the file of the
// slowest.
TEST_F(SegmentStoreTest, MoreThanFiveFilesAreCutBackOnLoad) {
  const fs::path folder = SegPerf(cUser);
  const std::int32_t times[] = {300, 310, 320, 330, 340, 290};
  for (int i = 0; i < 6; ++i) Result(times[i], i + 1).SaveToFile(folder / NameOf(times[i], i + 1));
  TqtnSegmentPerformanceData store(&fFolders);
  store.LoadUserFiles(folder, {"0123"});
  EXPECT_EQ(Seconds(store.GetBucket(0)), (std::vector<std::int64_t>{290, 300, 310, 320, 330}));
  EXPECT_FALSE(fs::exists(folder / NameOf(340, 5)));
  EXPECT_EQ(FileNames(folder).size(), 5u);
}

TEST_F(SegmentStoreTest, DamagedFilesAreSkippedAndKept) {
  const fs::path folder = SegPerf(cUser);
  {
    TqtnSegmentPerformanceData writer(&fFolders);
    for (int i = 0; i < 3; ++i) writer.AddPerformance(Result(300 + i, i + 1));
  }
  // A real file written by the store, as the base for every damaged copy.
  const std::vector<std::uint8_t> good = ReadBytes(folder / NameOf(300, 1));
  struct TBad {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
  };
  // Copies the good file and overwrites bytes from offset aAt; 12 is the key length byte, 45 the
  // date, 73 the point count.
  auto patched = [&good](std::size_t aAt, std::vector<std::uint8_t> aPatch) {
    std::vector<std::uint8_t> bytes = good;
    std::copy(aPatch.begin(), aPatch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(aAt));
    return bytes;
  };
  // Ends well before the point count at offset 73, so the header itself is cut short.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 60);
  // "../x" as the user key, "0/../" style bytes as the SKU.
  std::vector<std::uint8_t> traversalKey = patched(12, {4, '.', '.', '/', 'x', 0, 0, 0, 0, 0, 0});
  // Valid names in date order; skipped files are expected back in this order, so the reason checks
  // below can go by index.
  const TBad bad[] = {
      {"2024_09_04_10_30_00_0123_00101_10099_00303_0000012345.spf", truncated},
      {"2024_09_05_10_30_00_0123_00101_10099_00304_0000012345.spf", patched(73, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"2024_09_06_10_30_00_0123_00101_10099_00305_0000012345.spf", patched(73, {0x00, 0x00, 0x00, 0x40})},
      {"2024_09_07_10_30_00_0123_00101_10099_00306_0000012345.spf", patched(12, {40})},
      {"2024_09_08_10_30_00_0123_00101_10099_00307_0000012345.spf", traversalKey},
      {"2024_09_09_10_30_00_0123_00101_10099_00308_0000012345.spf", patched(0, {'.', '.', '/', 'a'})},
      {"2024_09_10_10_30_00_0123_00101_10099_00309_0000012345.spf", patched(12, {3, 'a', '\n', 'b'})},
      {"2024_09_11_10_30_00_0123_00101_10099_00310_0000012345.spf", patched(0, {0, 0, 0, 0})},
      // A date that is NaN or far beyond any calendar cannot name a file.
      {"2024_09_12_10_30_00_0123_00101_10099_00311_0000012345.spf",
       patched(45, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F})},
      {"2024_09_13_10_30_00_0123_00101_10099_00312_0000012345.spf",
       patched(45, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F})},
  };
  for (const TBad& b : bad) WriteBytes(folder / b.Name, b.Bytes);

  TqtnSegmentPerformanceData store(&fFolders);
  const auto skipped = store.LoadUserFiles(folder, {"0123"});
  // Every damaged file is reported and none of them loads.
  ASSERT_EQ(skipped.size(), std::size(bad));
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(skipped[i].FileName, folder / bad[i].Name);
    EXPECT_FALSE(skipped[i].Reason.empty());
    // Skipped files stay on disk untouched.
    EXPECT_EQ(ReadBytes(folder / bad[i].Name), bad[i].Bytes);
  }
  EXPECT_NE(skipped[1].Reason.find("invalid point count -1"), std::string::npos) << skipped[1].Reason;
  EXPECT_NE(skipped[3].Reason.find("key length 40"), std::string::npos) << skipped[3].Reason;
  EXPECT_NE(skipped[4].Reason.find("not a single safe folder name"), std::string::npos) << skipped[4].Reason;
  EXPECT_NE(skipped[5].Reason.find("invalid SKU"), std::string::npos) << skipped[5].Reason;
  EXPECT_NE(skipped[8].Reason.find("invalid date"), std::string::npos) << skipped[8].Reason;
  EXPECT_NE(skipped[9].Reason.find("invalid date"), std::string::npos) << skipped[9].Reason;
  ASSERT_EQ(store.BucketCount(), 1);
  EXPECT_EQ(Seconds(store.GetBucket(0)), (std::vector<std::int64_t>{300, 301, 302}));
  // A key such as "../x" must never become a folder outside the users folder.
  EXPECT_FALSE(fs::exists(UsersFolder() / ".."  / "x"));

  // The first and the last day of the calendar still name files.
  TqtnSegmentPerformance edge = Result(300, 1);
  // CheckHeader returns an empty string for a header that is fine; the earliest and latest
  // calendar days must pass.
  edge.DateTime = yrn::yrnEncodeDateTime(1, 1, 1);
  EXPECT_EQ(TqtnSegmentPerformanceData::CheckHeader(edge), "");
  edge.DateTime = yrn::yrnEncodeDateTime(9999, 12, 31, 23, 59, 59);
  EXPECT_EQ(TqtnSegmentPerformanceData::CheckHeader(edge), "");
  EXPECT_EQ(edge.FileName().substr(0, 20), "9999_12_31_23_59_59_");
}

// Only .spf files whose names carry a requested SKU right after the 20-character stamp are read;
// the other files are passed over without a report.
TEST_F(SegmentStoreTest, LoadPicksFilesBySkuAtTheirPlace) {
  const fs::path folder = SegPerf(cUser);
  Result(300, 1).SaveToFile(folder / NameOf(300, 1));
  TqtnSegmentPerformance other = Result(310, 2);
  other.Sku = TqtnSkuRec::FromString("0124");
  other.SaveToFile(folder / (other.FileName() + ".spf"));
  // Not ".spf", too short, SKU at the wrong place.
  WriteBytes(folder / "2024_09_03_10_30_00_0123_notes.txt", {1, 2, 3});
  WriteBytes(folder / "0123.spf", {1, 2, 3});
  WriteBytes(folder / "x_0123_2024_09_03_10_30_00_00101.spf", {1, 2, 3});

  TqtnSegmentPerformanceData store(&fFolders);
  EXPECT_TRUE(store.LoadUserFiles(folder, {"0123"}).empty());
  ASSERT_EQ(store.BucketCount(), 1);
  EXPECT_EQ(store.GetBucket(0).Sku().ToString(), "0123");
  // Each call builds the buckets again from the folder, here one per requested SKU.
  EXPECT_TRUE(store.LoadUserFiles(folder, {"0124", "0123"}).empty());
  EXPECT_EQ(store.BucketCount(), 2);
  // A missing folder loads nothing and is not created.
  EXPECT_TRUE(store.LoadUserFiles(fTemp.Path() / "missing", {"0123"}).empty());
  // Loading a folder that does not exist leaves the store empty rather than keeping the earlier
  // buckets.
  EXPECT_EQ(store.BucketCount(), 0);
  EXPECT_FALSE(fs::exists(fTemp.Path() / "missing"));
}

TEST_F(SegmentStoreTest, FileOfFewerThanThreePointsIsDeletedOnLoad) {
  const fs::path folder = SegPerf(cUser);
  Result(300, 1).SaveToFile(folder / NameOf(300, 1));
  // Our writer never writes such a file: an older one did.
  std::vector<std::uint8_t> bytes = ReadBytes(folder / NameOf(300, 1));
  // 77 header bytes and two 4-byte points, with the count at offset 73 set to 2 to match.
  bytes.resize(77 + 8);
  bytes[73] = 2;
  bytes[74] = bytes[75] = bytes[76] = 0;
  WriteBytes(folder / NameOf(2, 2), bytes);

  TqtnSegmentPerformanceData store(&fFolders);
  // Such a file is not reported as skipped: it is deleted and the load goes on.
  EXPECT_TRUE(store.LoadUserFiles(folder, {"0123"}).empty());
  EXPECT_EQ(Seconds(store.GetBucket(0)), std::vector<std::int64_t>{300});
  EXPECT_EQ(FileNames(folder), std::vector<std::string>{NameOf(300, 1)});
}

TEST_F(SegmentStoreTest, FileWhoseSizeDoesNotMatchItsCountIsSkippedAndKept) {
  const fs::path folder = SegPerf(cUser);
  {
    TqtnSegmentPerformanceData writer(&fFolders);
    for (int i = 0; i < 2; ++i) writer.AddPerformance(Result(300 + i, i + 1));
  }
  // Damaged copies of a 310-point result: the point count at offset 73.
  const std::vector<std::uint8_t> good = [this, &folder] {
    Result(310, 3).SaveToFile(folder / NameOf(310, 3));
    std::vector<std::uint8_t> bytes = ReadBytes(folder / NameOf(310, 3));
    fs::remove(folder / NameOf(310, 3));
    return bytes;
  }();
  // 77 header bytes and 4 bytes for each point.
  ASSERT_EQ(good.size(), 77u + 310u * 4u);
  // Sets the little-endian count at offset 73 without changing the 310 points that follow it.
  auto withCount = [&good](std::uint8_t aCount) {
    std::vector<std::uint8_t> bytes = good;
    bytes[73] = aCount;
    bytes[74] = bytes[75] = bytes[76] = 0;
    return bytes;
  };
  struct TCase {
    const char* What;
    int Day;
    std::vector<std::uint8_t> Bytes;
  };
  const TCase cases[] = {
      {"count set to 0", 4, withCount(0)},
      {"count set to 2", 5, withCount(2)},
      {"one byte cut off", 6, std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"one byte appended", 7, [&good] {
         std::vector<std::uint8_t> bytes = good;
         bytes.push_back(0);
         return bytes;
       }()},
  };
  // Seconds 314 to 317 give every damaged copy a name of its own; a count of 2 is skipped here,
  // not deleted, because the file size does not match it.
  for (const TCase& c : cases) WriteBytes(folder / NameOf(310 + c.Day, c.Day), c.Bytes);

  TqtnSegmentPerformanceData store(&fFolders);
  const auto skipped = store.LoadUserFiles(folder, {"0123"});
  ASSERT_EQ(skipped.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].What);
    const fs::path file = folder / NameOf(310 + cases[i].Day, cases[i].Day);
    EXPECT_EQ(skipped[i].FileName, file);
    // Either reason is accepted, depending on whether the count is larger or smaller than the
    // bytes that are left.
    EXPECT_TRUE(skipped[i].Reason.find("does not match its point count") != std::string::npos ||
                skipped[i].Reason.find("exceeds the remaining") != std::string::npos)
        << skipped[i].Reason;
    EXPECT_EQ(ReadBytes(file), cases[i].Bytes);
  }
  ASSERT_EQ(store.BucketCount(), 1);
  EXPECT_EQ(Seconds(store.GetBucket(0)), (std::vector<std::int64_t>{300, 301}));
}

// cUser stores 300, 320, 340, 360 and cOtherUser 310, 330, 350, 370, so the best five alternate
// between the users.
TEST_F(SegmentStoreTest, BestPerformancesMergeEveryUserAndReadThePoints) {
  TqtnSegmentPerformanceData store(&fFolders);
  for (int i = 0; i < 4; ++i) store.AddPerformance(Result(300 + 20 * i, i + 1, cUser));
  for (int i = 0; i < 4; ++i) store.AddPerformance(Result(310 + 20 * i, i + 1, cOtherUser));
  store.AddPerformance(Result(100, 1, cUser, 101, 5099));  // another segment
  // GetBestPerformances merges the results of every user for the segment and reads each one's
  // points from its file.
  const TqtnSegmentPerformanceArray best = store.GetBestPerformances("0123", 101, 10099, cUser);
  ASSERT_EQ(best.size(), 5u);
  const std::int64_t expected[] = {300, 310, 320, 330, 340};
  for (std::size_t i = 0; i < best.size(); ++i) {
    EXPECT_EQ(best[i].Seconds(), expected[i]);
    EXPECT_EQ(best[i].Points.Count, expected[i]);
    EXPECT_EQ(best[i].Points.GetPoint(2), 60.0f);
  }
  EXPECT_EQ(best[1].UserKey.AsString(), cOtherUser);
  // Nothing was deleted by the merge.
  EXPECT_EQ(FileNames(SegPerf(cUser)).size(), 5u);
  EXPECT_EQ(FileNames(SegPerf(cOtherUser)).size(), 4u);

  // A result whose file has gone is left out.
  fs::remove(SegPerf(cUser) / NameOf(300, 1));
  EXPECT_EQ(store.GetBestPerformances("0123", 101, 10099, cUser).front().Seconds(), 310);
}

// Only the bucket of the given result's segment is emptied with its files; the bucket stays, with
// no records.
TEST_F(SegmentStoreTest, ClearPerformanceDeletesTheBucketsFiles) {
  TqtnSegmentPerformanceData store(&fFolders);
  for (int i = 0; i < 3; ++i) store.AddPerformance(Result(300 + i, i + 1));
  store.AddPerformance(Result(300, 1, cUser, 101, 5099));
  store.ClearPerformance(Result(1, 1));
  EXPECT_EQ(store.FindBucket(Result(1, 1))->Count(), 0);
  EXPECT_EQ(FileNames(SegPerf(cUser)), std::vector<std::string>{Result(300, 1, cUser, 101, 5099).FileName() + ".spf"});
}

// CopyUserFiles copies a user's files to another key, writes the new key into each copy and names
// the copy after it.
TEST_F(SegmentStoreTest, CopyUserFilesChangesTheKey) {
  TqtnSegmentPerformanceData store(&fFolders);
  for (int i = 0; i < 3; ++i) store.AddPerformance(Result(300 + i, i + 1, "alice"));
  // Keys that differ only in letter case give no files under the new key.
  EXPECT_TRUE(store.CopyUserFiles("alice", "ALICE").empty());
  EXPECT_TRUE(FileNames(SegPerf("ALICE")).empty());

  // The source files stay where they are.
  EXPECT_TRUE(store.CopyUserFiles("alice", cUser).empty());
  EXPECT_EQ(FileNames(SegPerf("alice")).size(), 3u);
  const std::vector<std::string> copied = FileNames(SegPerf(cUser));
  EXPECT_EQ(copied, (std::vector<std::string>{NameOf(300, 1), NameOf(301, 2), NameOf(302, 3)}));
  TqtnSegmentPerformance read;
  ASSERT_TRUE(read.LoadFromFile(SegPerf(cUser) / copied[0]));
  EXPECT_EQ(read.UserKey.AsString(), cUser);
  EXPECT_EQ(read.Points.Count, 300);

  // An unsafe target key throws instead of naming a folder.
  EXPECT_THROW(store.CopyUserFiles("alice", "../x"), std::invalid_argument);
}

// Keys and SKUs that would leave their folder throw std::invalid_argument before any file or
// folder is made.
TEST_F(SegmentStoreTest, UnsafeKeysNameNoFile) {
  TqtnSegmentPerformanceData store(&fFolders);
  TqtnSegmentPerformance result = Result(300, 1);
  result.UserKey = TqtnLoginField::FromString("../x");
  EXPECT_THROW(store.AddPerformance(result), std::invalid_argument);
  result.UserKey = TqtnLoginField::FromString("a/b");
  EXPECT_THROW(store.GetFileName(result), std::invalid_argument);
  result = Result(300, 1);
  result.Sku = TqtnSkuRec::FromAnsi("../a");
  EXPECT_THROW(store.GetFileName(result), std::invalid_argument);
  EXPECT_FALSE(fs::exists(fFolders.DataDirectory() / "x"));
  EXPECT_FALSE(fs::exists(UsersFolder() / "x"));
}

}  // namespace
}  // namespace qtn
