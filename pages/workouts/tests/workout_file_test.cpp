/*
 * Tests the workout library file through TqtnWorkoutTree: stream and file loads and saves in a
 * fresh temporary folder, the FREE_RIDE workout that a load puts first and a save leaves out, the
 * modified flag and revert, and flattening into a TqtnWorkoutFlat timeline. Damaged files must
 * keep every node read whole, give a reason and leave a byte-exact ".damaged" copy beside the
 * untouched file. Failed saves must leave the previous file and no stray entries. Inputs come from
 * ExampleFile and TFileBuilder, and the permission tests run as an unprivileged user against a
 * read-only folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "pages/workouts/tests/workout_test_files.h"
#include "pages/workouts/workout_tree.h"
#include "support/io/cached_file_stream.h"
#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/io/stream.h"
#include "support/io/testing/unprivileged_user.h"

namespace qtn {
namespace {

namespace fs = std::filesystem;

// Where each node of the example ends, in file order (workout, group, three
// intervals).
constexpr int cExampleNodeEnds[] = {11, 24, 49, 70, 91};

// Serializes into memory, so tests compare a save's bytes without touching the disk.
TBytes Save(const TqtnWorkoutTree& aTree) {
  yrn::TyrnMemoryStream stream;
  aTree.SaveToStream(stream);
  return stream.TakeData();
}

// Returns the loader's error text; the tests expect no text for a clean load.
std::string Load(TqtnWorkoutTree& aTree, const TBytes& aBytes) {
  yrn::TyrnMemoryStream stream(aBytes);
  return aTree.LoadFromStream(stream, true);
}

// Every node below the invisible root, depth first.
int NodeCount(const TqtnWorkoutTreeItem& aItem) {
  // Counts each child plus everything below it; the loaded example gives FREE_RIDE's 3 (workout,
  // group, interval) plus A's 5, so 8 in all.
  int n = 0;
  for (int i = 0; i < aItem.ChildCount(); ++i) n += 1 + NodeCount(*aItem.Child(i));
  return n;
}

class WorkoutFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array; it
    // then holds the created folder's name.
    char pattern[] = "/tmp/zelvo-workouts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fDir = pattern;
    fFile = fDir / "workouts.vst";
  }
  void TearDown() override {
    ::chmod(fDir.c_str(), 0700);
    fs::remove_all(fDir);
  }
  void Write(const TBytes& aBytes) { yrn::yrnSafeReplaceFile(fFile, aBytes); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // Sorted so comparisons with expected lists do not depend on directory order.
    for (const auto& e : fs::directory_iterator(fDir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path fDir;
  fs::path fFile;
};

// After the layout check, the load must add FREE_RIDE as workout 0: one group repeated 3 times
// around a 60-minute interval at 50-50.
TEST_F(WorkoutFile, ExampleFileIs91BytesAndLoadsWithFreeRideFirst) {
  const TBytes bytes = ExampleFile();
  ASSERT_EQ(bytes.size(), 91u);
  // The byte-exact layout, written out once by hand.
  const TBytes expected = {
      0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x41, 0, 0x00, 0x02, 0, 0, 0,                        // count, "A", kind 0, 2 children
      0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0x02, 0, 0, 0,                                    // group, repeat 2, 2 intervals
      0, 0, 0, 0, 0x02, 0x01, 0, 0, 0, 0x1e, 0, 0, 0, 0x3c, 0, 0, 0, 0x50, 0, 0, 0,      // 1:30 60-80
      0, 0, 0, 0, 0x02, 0x00, 0, 0, 0, 0x2d, 0, 0, 0, 0x64, 0, 0, 0, 0x64, 0, 0, 0,      // 0:45 100-100
      0, 0, 0, 0, 0x02, 0x05, 0, 0, 0, 0x00, 0, 0, 0, 0x32, 0, 0, 0, 0x32, 0, 0, 0};     // 5:00 50-50
  EXPECT_EQ(bytes, expected);
  Write(bytes);

  TqtnWorkoutTree tree;
  // A clean load reports no damage and an empty message.
  const TqtnWorkoutLoadReport report = tree.LoadWorkouts(fFile);
  EXPECT_FALSE(report.Damaged) << report.Reason;
  EXPECT_TRUE(report.Message(fFile).empty());
  ASSERT_EQ(tree.WorkoutCount(), 2);
  const TqtnWorkoutTreeItem& freeRide = *tree.Workout(0);
  EXPECT_EQ(freeRide.Data.Name, u"FREE_RIDE");
  ASSERT_EQ(freeRide.ChildCount(), 1);
  EXPECT_EQ(freeRide.Child(0)->Data, TqtnWorkoutNode::Group(3));
  ASSERT_EQ(freeRide.Child(0)->ChildCount(), 1);
  EXPECT_EQ(freeRide.Child(0)->Child(0)->Data, TqtnWorkoutNode::Interval(60, 0, 50, 50));

  const TqtnWorkoutTreeItem& a = *tree.Workout(1);
  EXPECT_EQ(a.Data.Name, u"A");
  ASSERT_EQ(a.ChildCount(), 2);
  EXPECT_EQ(a.Child(0)->Data, TqtnWorkoutNode::Group(2));
  EXPECT_EQ(a.Child(0)->Child(1)->Data, TqtnWorkoutNode::Interval(0, 45, 100, 100));
  EXPECT_EQ(a.Child(1)->Data, TqtnWorkoutNode::Interval(5, 0, 50, 50));
  EXPECT_EQ(a.Child(1)->ChildCount(), 0);
  // Levels count from the workout: workout 0, group 1, interval 2; TopLevel walks back up to the
  // workout.
  EXPECT_EQ(a.Child(0)->Child(0)->Level(), 2);
  EXPECT_EQ(a.Child(0)->Child(0)->TopLevel(), &a);
}

// The example's group repeats twice over 1.5 and 0.75 minutes, then 5 minutes follow: 2 x 2.25 + 5
// = 9.5 minutes in 5 steps. FREE_RIDE gives 3 steps of 60, so 180 minutes, and 6000 s is 100
// minutes into a steady 50.
TEST_F(WorkoutFile, ExampleFlattensToFiveStepsAndFreeRideTo180Minutes) {
  TqtnWorkoutTree tree;
  ASSERT_EQ(Load(tree, ExampleFile()), "");
  TqtnWorkoutFlat flat;
  // Any node of the workout flattens the whole workout.
  TqtnWorkoutTree::FlattenWorkout(*tree.Workout(1)->Child(0)->Child(1), flat);
  ASSERT_EQ(flat.Count(), 5);
  const float minutes[] = {1.5f, 0.75f, 1.5f, 0.75f, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(flat.GetItem(i).Minutes, minutes[i]) << i;
    // Every flattened step has kind 1, whatever node it came from.
    EXPECT_EQ(flat.GetItem(i).Kind, 1);
  }
  EXPECT_FLOAT_EQ(flat.GetItem(0).Start, 60);
  EXPECT_FLOAT_EQ(flat.GetItem(0).End, 80);
  EXPECT_DOUBLE_EQ(flat.TotalMinutes, 9.5);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 100);

  TqtnWorkoutTree::FlattenWorkout(*tree.Workout(0), flat);
  ASSERT_EQ(flat.Count(), 3);
  EXPECT_DOUBLE_EQ(flat.TotalMinutes, 180);
  EXPECT_FLOAT_EQ(flat.MaxTarget, 50);
  EXPECT_FLOAT_EQ(flat.TargetAt(100 * 60), 50);
}

// FREE_RIDE is never written, so resaving the loaded example gives exactly the example's bytes,
// and loading that again does not duplicate FREE_RIDE.
TEST_F(WorkoutFile, ExampleResavesByteForByteWithoutFreeRide) {
  Write(ExampleFile());
  TqtnWorkoutTree tree;
  ASSERT_FALSE(tree.LoadWorkouts(fFile).Damaged);
  EXPECT_EQ(Save(tree), ExampleFile());
  tree.SaveWorkouts(fFile);
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile), ExampleFile());
  EXPECT_EQ(Entries(), std::vector<std::string>{"workouts.vst"});  // no temporary or copy left
  // Loaded again: still one "FREE_RIDE", first.
  ASSERT_FALSE(tree.LoadWorkouts(fFile).Damaged);
  ASSERT_EQ(tree.WorkoutCount(), 2);
  EXPECT_EQ(tree.Workout(0)->Data.Name, u"FREE_RIDE");
  EXPECT_EQ(tree.Workout(1)->Data.Name, u"A");
}

// Changes are counted against what was last loaded or saved, by the bytes
// a save would write; reverting puts that back without reading the file.
TEST_F(WorkoutFile, ModifiedSinceTheLastLoadOrSaveAndRevertedWithoutTheFile) {
  Write(ExampleFile());
  TqtnWorkoutTree tree;
  ASSERT_FALSE(tree.LoadWorkouts(fFile).Damaged);
  EXPECT_FALSE(tree.Modified());
  tree.Workout(1)->Data.Name = u"B";
  EXPECT_TRUE(tree.Modified());
  // Restoring the old name restores the bytes, so the flag clears without a save.
  tree.Workout(1)->Data.Name = u"A";  // undone by hand
  EXPECT_FALSE(tree.Modified());
  tree.Root().RemoveChild(1);
  EXPECT_TRUE(tree.Modified());
  fs::remove(fFile);  // reverting does not read it
  tree.RevertToSaved();
  EXPECT_FALSE(tree.Modified());
  EXPECT_EQ(Save(tree), ExampleFile());
  ASSERT_EQ(tree.WorkoutCount(), 2);
  EXPECT_EQ(tree.Workout(0)->Data.Name, u"FREE_RIDE");
  // A save is the new reference.
  tree.Workout(1)->Child(1)->Data = TqtnWorkoutNode::Interval(7, 0, 50, 50);
  tree.SaveWorkouts(fFile);
  EXPECT_FALSE(tree.Modified());
  tree.Workout(1)->Data.Name = u"C";
  tree.RevertToSaved();
  EXPECT_EQ(tree.Workout(1)->Child(1)->Data, TqtnWorkoutNode::Interval(7, 0, 50, 50));
  EXPECT_EQ(tree.Workout(1)->Data.Name, u"A");
  // What a damaged file gave is the reference, not the file's bytes.
  TBytes cut = ExampleFile();
  // Cut at 49 bytes, the end of the first interval: the workout, its group and that interval load,
  // and that damaged result becomes the reference.
  cut.resize(cExampleNodeEnds[2]);
  Write(cut);
  ASSERT_TRUE(tree.LoadWorkouts(fFile).Damaged);
  EXPECT_FALSE(tree.Modified());
  // FREE_RIDE alone is no change.
  TqtnWorkoutTree fresh;
  fresh.AddFreeRide();
  EXPECT_FALSE(fresh.Modified());
}

// Names go out as their UTF-16 code units as they are, so unpaired surrogates and a character
// beyond the basic plane come back unchanged.
TEST_F(WorkoutFile, NamesKeepTheirCodeUnitsAndAnEmptyNameIsOnlyItsLength) {
  // An empty name is a length of 0 and nothing more.
  yrn::TyrnMemoryStream stream;
  TqtnWorkoutNode::Workout(u"").SaveToStream(stream);
  EXPECT_EQ(stream.Data(), (TBytes{0, 0, 0, 0, 0}));
  // Non-ASCII text, a character beyond the basic plane and an unpaired
  // high and low surrogate.
  const std::u16string odd = u"Ünïcødé \U0001F6B4 x\xD800y\xDC00";
  // Two workouts: the odd name with one interval named by a lone high surrogate, then an empty
  // name with no children; with FREE_RIDE added the tree has three.
  const TBytes bytes =
      TFileBuilder().I32(2).Workout(odd).I32(1).Interval(1, 0, 50, 60, u"\xDBFF").Workout(u"").I32(0).Bytes;
  TqtnWorkoutTree tree;
  ASSERT_EQ(Load(tree, bytes), "");
  ASSERT_EQ(tree.WorkoutCount(), 3);
  EXPECT_EQ(tree.Workout(1)->Data.Name, odd);
  EXPECT_EQ(tree.Workout(1)->Child(0)->Data.Name, u"\xDBFF");
  // Equal to the built bytes because FREE_RIDE is dropped on save.
  EXPECT_EQ(Save(tree), bytes);
}

// A missing file is not damage: no copy is made and only FREE_RIDE stands; the save then holds
// just a zero workout count.
TEST_F(WorkoutFile, MissingFileIsNoErrorAndLeavesFreeRideAlone) {
  TqtnWorkoutTree tree;
  const TqtnWorkoutLoadReport report = tree.LoadWorkouts(fFile);
  EXPECT_FALSE(report.Damaged);
  ASSERT_EQ(tree.WorkoutCount(), 1);
  EXPECT_EQ(tree.Workout(0)->Data.Name, u"FREE_RIDE");
  EXPECT_TRUE(Entries().empty());
  // Saving it writes a file of no workouts.
  tree.SaveWorkouts(fFile);
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile), (TBytes{0, 0, 0, 0}));
}

// Every proper prefix, lengths 0 to 90, is damage, an empty file included. At length 49 the ends
// 11, 24 and 49 are reached, so 3 nodes are whole and the tree holds 3 + 3 = 6.
TEST_F(WorkoutFile, ExampleCutAtEveryLengthKeepsTheWholeNodesAndACopy) {
  const TBytes full = ExampleFile();
  for (std::size_t length = 0; length < full.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    // The cast is needed for iterator arithmetic with a size_t length.
    const TBytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    Write(cut);
    TqtnWorkoutTree tree;
    const TqtnWorkoutLoadReport report = tree.LoadWorkouts(fFile);
    EXPECT_TRUE(report.Damaged);
    EXPECT_TRUE(report.Reason.find("missing") != std::string::npos ||
                report.Reason.find("runs past the end") != std::string::npos)
        << report.Reason;
    // FREE_RIDE and every node that was read whole.
    int whole = 0;
    for (int end : cExampleNodeEnds) whole += end <= static_cast<int>(length) ? 1 : 0;
    EXPECT_EQ(NodeCount(tree.Root()), 3 + whole);
    EXPECT_EQ(tree.Workout(0)->Data.Name, u"FREE_RIDE");
    // A node is only checked once its whole record lies inside the cut.
    if (whole >= 1) {
      EXPECT_EQ(tree.Workout(1)->Data.Name, u"A");
    }
    if (whole >= 3) {
      EXPECT_EQ(tree.Workout(1)->Child(0)->Child(0)->Data, TqtnWorkoutNode::Interval(1, 30, 60, 80));
    }
    // The copy is the damaged file, byte for byte, and is named in the text.
    EXPECT_EQ(report.DamagedCopy, fs::path(fFile.string() + ".damaged"));
    EXPECT_TRUE(report.CopyError.empty()) << report.CopyError;
    EXPECT_EQ(yrn::yrnReadWholeFile(report.DamagedCopy), cut);
    EXPECT_NE(report.Message(fFile).find(report.DamagedCopy.string()), std::string::npos);
    EXPECT_EQ(yrn::yrnReadWholeFile(fFile), cut);  // the file itself is left as it was
    // Removed so that the next length again gets ".damaged" rather than a numbered name.
    fs::remove(report.DamagedCopy);
  }
}

// One damaged input, the number of nodes it must leave below the root, and text its reason must
// contain.
struct TDamageCase {
  const char* Name;
  TBytes Bytes;
  int KeptNodes;  // below the root, FREE_RIDE's three included
  const char* Reason;
};

// Each file is damaged at a different point, and KeptNodes counts what must survive. For a count
// of 1,000,000, A with no children and an empty-named workout are read before "missing", so 3 + 2
// = 5; with one trailing byte all 8 nodes stay and the load is still damaged.
TEST_F(WorkoutFile, DamageTable) {
  const TBytes example = ExampleFile();
  // The whole example followed by a single extra byte.
  TBytes trailing = example;
  trailing.push_back(0);
  const TDamageCase cases[] = {
      {"name length 0x7FFFFFFF", TFileBuilder().I32(1).I32(0x7FFFFFFF).U8(0).Bytes, 3, "runs past the end"},
      {"negative name length", TFileBuilder().I32(1).I32(-2).U8(0).Bytes, 3, "negative name length"},
      {"workout count 1,000,000 in 20 bytes",
       TFileBuilder().I32(1000000).Workout(u"A").I32(0).Workout(u"").Bytes, 5, "missing"},
      {"negative workout count", TFileBuilder().I32(-1).Bytes, 3, "negative workout count"},
      {"negative child count", TFileBuilder().I32(1).Workout(u"B").I32(-5).Interval(1, 0, 50, 50).Bytes, 4,
       "negative child count"},
      {"negative interval count", TFileBuilder().I32(1).Workout(u"B").I32(1).Group(2).I32(-1).Bytes, 5,
       "negative interval count"},
      {"a workout's child of kind 0",
       TFileBuilder().I32(1).Workout(u"B").I32(2).Interval(1, 0, 50, 50).Workout(u"C").I32(0).Bytes, 5,
       "kind 0 as a workout's child"},
      {"a top-level node of kind 1", TFileBuilder().I32(2).Workout(u"B").I32(0).Group(1).I32(0).Bytes, 4,
       "kind 1 as a workout"},
      {"a group's interval of kind 1",
       TFileBuilder().I32(1).Workout(u"B").I32(1).Group(2).I32(2).Interval(1, 0, 50, 50).Group(1).Bytes, 6,
       "kind 1 as a group's interval"},
      {"a kind of 7", TFileBuilder().I32(1).Workout(u"B").I32(1).Name(u"").U8(7).I32(1).Bytes, 4, "unknown kind 7"},
      {"one trailing byte", trailing, 8, "1 bytes after the last workout"},
  };
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(c.Bytes);
    TqtnWorkoutTree tree;
    const TqtnWorkoutLoadReport report = tree.LoadWorkouts(fFile);
    EXPECT_TRUE(report.Damaged);
    EXPECT_NE(report.Reason.find(c.Reason), std::string::npos) << report.Reason;
    EXPECT_EQ(NodeCount(tree.Root()), c.KeptNodes);
    EXPECT_EQ(tree.Workout(0)->Data.Name, u"FREE_RIDE");
    // Every kept top-level node is of kind 0, so a node of the wrong kind is never kept as a
    // workout.
    for (int w = 0; w < tree.WorkoutCount(); ++w) EXPECT_EQ(tree.Workout(w)->Data.Kind, 0);
    ASSERT_TRUE(report.CopyError.empty()) << report.CopyError;
    EXPECT_EQ(yrn::yrnReadWholeFile(report.DamagedCopy), c.Bytes);
    fs::remove(report.DamagedCopy);
  }
}

// The first copy already takes ".damaged", so different damage gets ".damaged.1"; each copy keeps
// its own bytes.
TEST_F(WorkoutFile, ASecondDamagedLoadNeverOverwritesTheFirstCopy) {
  const TBytes first = TFileBuilder().I32(3).Workout(u"first").Bytes;
  const TBytes second = TFileBuilder().I32(3).Workout(u"second").Bytes;
  Write(first);
  TqtnWorkoutTree tree;
  EXPECT_EQ(tree.LoadWorkouts(fFile).DamagedCopy, fs::path(fFile.string() + ".damaged"));
  Write(second);
  EXPECT_EQ(tree.LoadWorkouts(fFile).DamagedCopy, fs::path(fFile.string() + ".damaged.1"));
  // The same damage loaded again (every start until the rider saves) names
  // the copy already kept instead of piling up copies.
  const TqtnWorkoutLoadReport third = tree.LoadWorkouts(fFile);
  EXPECT_EQ(third.DamagedCopy, fs::path(fFile.string() + ".damaged.1"));
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile.string() + ".damaged"), first);
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile.string() + ".damaged.1"), second);
  EXPECT_EQ(Entries(),
            (std::vector<std::string>{"workouts.vst", "workouts.vst.damaged", "workouts.vst.damaged.1"}));
}

// A workout count of 2 with nothing after it is damage. As an unprivileged user the 0500 folder
// refuses the copy, so CopyError is set, the message says so and only the file remains.
TEST_F(WorkoutFile, UnreadableDamageCopyIsReportedWithoutAPath) {
  Write(TFileBuilder().I32(2).Bytes);
  yrn::test::yrnAsUnprivilegedUser(fDir, [&] {
    ASSERT_EQ(::chmod(fDir.c_str(), 0500), 0);
    TqtnWorkoutTree tree;
    const TqtnWorkoutLoadReport report = tree.LoadWorkouts(fFile);
    EXPECT_TRUE(report.Damaged);
    EXPECT_FALSE(report.CopyError.empty());
    EXPECT_NE(report.Message(fFile).find("could not be copied aside"), std::string::npos);
  });
  EXPECT_EQ(Entries(), std::vector<std::string>{"workouts.vst"});
}

// Writes through to the file until its budget is spent, then stops, as a
// full disk does.
class TFailingStream final : public yrn::TyrnStream {
 public:
  // Passes reads, seeks and sizes straight through; only writes are cut.
  TFailingStream(yrn::TyrnStream& aInner, std::int32_t aBudget) : fInner(aInner), fBudget(aBudget) {}
  std::int32_t Read(void* aBuffer, std::int32_t aCount) override { return fInner.Read(aBuffer, aCount); }
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override {
    // Each write passes at most the budget left, so with a budget of 3 a 4-byte write passes 3
    // bytes and every later write passes 0.
    const std::int32_t n = std::min(aCount, fBudget);
    fBudget -= n;
    return fInner.Write(aBuffer, n);
  }
  std::int64_t Seek(std::int64_t aOffset, yrn::TyrnSeekOrigin aOrigin) override {
    return fInner.Seek(aOffset, aOrigin);
  }
  std::int64_t GetSize() override { return fInner.GetSize(); }
  void SetSize(std::int64_t aNewSize) override { fInner.SetSize(aNewSize); }

 private:
  yrn::TyrnStream& fInner;
  std::int32_t fBudget;
};

// Budgets 0, 3 and 40 stop the save at different depths; each must throw EyrnIo, keep the old file
// and leave no temporary. The plain save after them shows that the failures left the tree as it
// was: FREE_RIDE, "changed" and "new".
TEST_F(WorkoutFile, FailedSaveLeavesThePreviousFileByteForByte) {
  Write(ExampleFile());
  TqtnWorkoutTree tree;
  ASSERT_FALSE(tree.LoadWorkouts(fFile).Damaged);
  tree.Workout(1)->Data.Name = u"changed";
  tree.Root().AppendChild(TqtnWorkoutNode::Workout(u"new"));
  for (std::int32_t budget : {0, 3, 40}) {
    SCOPED_TRACE(budget);
    EXPECT_THROW(tree.SaveWorkouts(fFile,
                                   [budget](yrn::TyrnStream& aStream) {
                                     return std::make_unique<TFailingStream>(aStream, budget);
                                   }),
                 yrn::EyrnIo);
    EXPECT_EQ(yrn::yrnReadWholeFile(fFile), ExampleFile());
    EXPECT_EQ(Entries(), std::vector<std::string>{"workouts.vst"});
  }
  tree.SaveWorkouts(fFile);
  TqtnWorkoutTree reloaded;
  ASSERT_FALSE(reloaded.LoadWorkouts(fFile).Damaged);
  ASSERT_EQ(reloaded.WorkoutCount(), 3);
  EXPECT_EQ(reloaded.Workout(1)->Data.Name, u"changed");
  EXPECT_EQ(reloaded.Workout(2)->Data.Name, u"new");
}

TEST_F(WorkoutFile, SaveIntoAReadOnlyFolderFailsAndKeepsTheFile) {
  Write(ExampleFile());
  yrn::test::yrnAsUnprivilegedUser(fDir, [&] {
    TqtnWorkoutTree tree;
    ASSERT_FALSE(tree.LoadWorkouts(fFile).Damaged);
    tree.Root().AppendChild(TqtnWorkoutNode::Workout(u"new"));
    // The folder turns read-only only after the load, so reading works but the save cannot create
    // its file.
    ASSERT_EQ(::chmod(fDir.c_str(), 0500), 0);
    EXPECT_THROW(tree.SaveWorkouts(fFile), yrn::EyrnIo);
  });
  EXPECT_EQ(yrn::yrnReadWholeFile(fFile), ExampleFile());
  EXPECT_EQ(Entries(), std::vector<std::string>{"workouts.vst"});
}

// Rebuilds the tree as FREE_RIDE plus "W", holding one group with a 1:00 interval at 50-60 and a
// 0:30 interval at 120, so each repeat adds 2 steps and 1.5 minutes.
TqtnWorkoutTreeItem* WorkoutWithGroup(TqtnWorkoutTree& aTree, std::int32_t aRepeat) {
  aTree.Clear();
  aTree.AddFreeRide();
  TqtnWorkoutTreeItem* workout = aTree.Root().AppendChild(TqtnWorkoutNode::Workout(u"W"));
  TqtnWorkoutTreeItem* group = workout->AppendChild(TqtnWorkoutNode::Group(aRepeat));
  group->AppendChild(TqtnWorkoutNode::Interval(1, 0, 50, 60));
  group->AppendChild(TqtnWorkoutNode::Interval(0, 30, 120, 120));
  return workout;
}

// Repeats 21 and the int32 maximum are cut to 20: 40 steps over 1.5 x 40 / 2 = 30 minutes.
TEST(WorkoutFlatten, GroupRepeatsAreCappedAt20AndNeverNegative) {
  struct TCase {
    std::int32_t Repeat;
    int Steps;
  } cases[] = {{1, 2}, {20, 40}, {21, 40}, {std::numeric_limits<std::int32_t>::max(), 40}};
  TqtnWorkoutTree tree;
  for (const TCase& c : cases) {
    TqtnWorkoutFlat flat;
    TqtnWorkoutTree::FlattenWorkout(*WorkoutWithGroup(tree, c.Repeat), flat);
    EXPECT_EQ(flat.Count(), c.Steps) << c.Repeat;
    EXPECT_DOUBLE_EQ(flat.TotalMinutes, 1.5 * c.Steps / 2) << c.Repeat;
  }
  // A group repeated 0 times (or less) adds nothing: the workout is empty
  // and becomes the default one.
  for (std::int32_t repeat : {0, -3, std::numeric_limits<std::int32_t>::min()}) {
    TqtnWorkoutFlat flat;
    TqtnWorkoutTree::FlattenWorkout(*WorkoutWithGroup(tree, repeat), flat);
    EXPECT_EQ(flat.Count(), 26) << repeat;
    EXPECT_DOUBLE_EQ(flat.TotalMinutes, 41.75);
  }
}

TEST(WorkoutFlatten, IntervalsOfNoLengthAddNoStep) {
  TqtnWorkoutTree tree;
  tree.AddFreeRide();
  TqtnWorkoutTreeItem* workout = tree.Root().AppendChild(TqtnWorkoutNode::Workout(u"W"));
  // Lengths of 0:00, 1:-60 (0 s) and -1:00 (-60 s) are not positive, so they add no step.
  workout->AppendChild(TqtnWorkoutNode::Interval(0, 0, 80, 90));
  workout->AppendChild(TqtnWorkoutNode::Interval(1, -60, 80, 90));
  workout->AppendChild(TqtnWorkoutNode::Interval(-1, 0, 80, 90));
  TqtnWorkoutFlat flat;
  TqtnWorkoutTree::FlattenWorkout(*workout, flat);
  EXPECT_EQ(flat.Count(), 26);  // nothing left: the default workout
  workout->AppendChild(TqtnWorkoutNode::Interval(0, 10, 2000, 5));
  // Flattening into the same timeline replaces it: 1 step, not 27.
  TqtnWorkoutTree::FlattenWorkout(*workout, flat);
  ASSERT_EQ(flat.Count(), 1);
  // Values outside the editor's ranges stay as read: the ride page clamps.
  EXPECT_FLOAT_EQ(flat.GetItem(0).Start, 2000);
  EXPECT_FLOAT_EQ(flat.GetItem(0).End, 5);
  EXPECT_NEAR(flat.TotalMinutes, 10.0 / 60.0, 1e-6);
  // An empty workout is the default one too.
  TqtnWorkoutTreeItem* empty = tree.Root().AppendChild(TqtnWorkoutNode::Workout(u"E"));
  TqtnWorkoutTree::FlattenWorkout(*empty, flat);
  EXPECT_EQ(flat.Count(), 26);
}

}  // namespace
}  // namespace qtn
