// The workout library: every workout as a tree of three levels (workout,
// group, interval), read from and written to workouts.vst, and flattened
// into a timeline for riding and drawing.
//
// File layout (little-endian, no header): i32 workout count; per workout its
// node (kind 0), i32 child count and the children (kind 1 or 2); after a
// child of kind 1 an i32 interval count and that many nodes of kind 2. The
// built-in "FREE_RIDE" workout is never written: the loader puts it first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/workouts/workout_flat.h"
#include "pages/workouts/workout_node.h"

namespace yrn {
class TyrnStream;
}

namespace qtn {

// One node of the tree with its children. The tree owns every item; an item
// stays at its address until it is removed.
class TqtnWorkoutTreeItem {
 public:
  TqtnWorkoutTreeItem() = default;
  TqtnWorkoutTreeItem(const TqtnWorkoutTreeItem&) = delete;
  TqtnWorkoutTreeItem& operator=(const TqtnWorkoutTreeItem&) = delete;

  TqtnWorkoutNode Data;

  TqtnWorkoutTreeItem* Parent() const { return fParent; }
  // 0 for a workout, 1 for its children, 2 for a group's intervals; -1 for
  // the tree's invisible root.
  int Level() const;
  // Index among the parent's children (0 for the root).
  int Row() const;
  int ChildCount() const { return static_cast<int>(fChildren.size()); }
  TqtnWorkoutTreeItem* Child(int aIndex) const;
  // The workout this item belongs to (itself for a workout); null for the
  // root.
  const TqtnWorkoutTreeItem* TopLevel() const;
  TqtnWorkoutTreeItem* TopLevel();

  // Inserts a child at aIndex (clamped to 0..ChildCount) and returns it.
  TqtnWorkoutTreeItem* InsertChild(int aIndex, TqtnWorkoutNode aNode);
  TqtnWorkoutTreeItem* AppendChild(TqtnWorkoutNode aNode) { return InsertChild(ChildCount(), std::move(aNode)); }
  // Removes the child at aIndex with everything below it.
  void RemoveChild(int aIndex);
  void ClearChildren() { fChildren.clear(); }

 private:
  TqtnWorkoutTreeItem* fParent = nullptr;
  std::vector<std::unique_ptr<TqtnWorkoutTreeItem>> fChildren;
};

// What loading found.
struct TqtnWorkoutLoadReport {
  bool Damaged = false;              // the file could not be read to its end
  std::string Reason;                // why (where the damage lies)
  std::filesystem::path DamagedCopy; // the unchanged copy of the damaged file
  std::string CopyError;             // why no copy could be made (empty when made)

  // The text for the rider; empty when nothing went wrong.
  std::string Message(const std::filesystem::path& aFile) const;
};

class TqtnWorkoutTree {
 public:
  // The highest repeat count a group is flattened with (the editor's own
  // maximum): a count read from a file cannot add billions of steps.
  static constexpr std::int32_t cMaxRepeat = 20;
  static constexpr const char16_t* cFreeRideName = u"FREE_RIDE";

  // Rewraps the stream a save writes into (tests inject failures here).
  using TStreamFilter = std::function<std::unique_ptr<yrn::TyrnStream>(yrn::TyrnStream&)>;

  TqtnWorkoutTree() = default;
  TqtnWorkoutTree(const TqtnWorkoutTree&) = delete;
  TqtnWorkoutTree& operator=(const TqtnWorkoutTree&) = delete;

  // The invisible root; its children are the workouts.
  TqtnWorkoutTreeItem& Root() { return fRoot; }
  const TqtnWorkoutTreeItem& Root() const { return fRoot; }
  int WorkoutCount() const { return fRoot.ChildCount(); }
  TqtnWorkoutTreeItem* Workout(int aIndex) const { return fRoot.Child(aIndex); }

  void Clear() { fRoot.ClearChildren(); }
  // Appends "FREE_RIDE": one group repeated 3 times of one interval of
  // 60 minutes at 50 % to 50 % (180 minutes at 50 % flattened).
  TqtnWorkoutTreeItem* AddFreeRide();

  // Clears the tree and reads the workouts of aStream, with "FREE_RIDE"
  // first when aAddFreeRide. A damaged stream stops the reading where the
  // damage lies: every node read whole is kept, a node whose kind its place
  // does not allow is dropped with everything after it. Returns why the
  // stream is damaged; empty when it was read whole to its end.
  std::string LoadFromStream(yrn::TyrnStream& aStream, bool aAddFreeRide);
  // Writes every workout but the first ("FREE_RIDE").
  void SaveToStream(yrn::TyrnStream& aStream) const;

  // Reads aFile when it exists (a missing file leaves "FREE_RIDE" alone and
  // is no error). A damaged file is copied unchanged to
  // "<aFile>.damaged" (or ".damaged.1", ".2", ..., never over an older
  // copy) before anything can save over it.
  TqtnWorkoutLoadReport LoadWorkouts(const std::filesystem::path& aFile);
  // Replaces aFile safely (new file, sync, rename). Raises yrn::EyrnIo on
  // failure; the old file then stays whole.
  void SaveWorkouts(const std::filesystem::path& aFile, const TStreamFilter& aFilter = {});

  // Whether the workouts differ from what was last loaded from or saved to
  // the file (LoadWorkouts, SaveWorkouts): compared by the bytes a save
  // would write, so an edit that was undone by hand is no change. A tree
  // that never met a file holds no workouts of its own.
  bool Modified() const;
  // Puts back what was last loaded from or saved to the file.
  void RevertToSaved();

  // Fills aTarget with the timeline of the workout aNode belongs to: each
  // group adds its intervals min(repeat count, 20) times (nothing at 0 or
  // less), each interval a step of kind 1 of minutes + seconds / 60; an
  // interval not above 0 minutes adds nothing. An empty result becomes the
  // default workout.
  static void FlattenWorkout(const TqtnWorkoutTreeItem& aNode, TqtnWorkoutFlat& aTarget);

 private:
  // The bytes SaveToStream writes for the workouts now.
  std::vector<std::uint8_t> Image() const;

  TqtnWorkoutTreeItem fRoot;
  // The image of the workouts as last loaded or saved; at first that of
  // the empty library (after fRoot, which it reads).
  std::vector<std::uint8_t> fSavedImage = Image();
};

// Copies aFile unchanged to "<aFile>.damaged", or the first of
// "<aFile>.damaged.1", ".2", ... that is free; never overwrites, and makes no
// second copy of bytes a copy already holds (yrn::yrnKeepCopyFile). Returns
// the copy's path; raises yrn::EyrnIo when no copy can be made.
std::filesystem::path qtnKeepDamagedCopy(const std::filesystem::path& aFile);

}  // namespace qtn
