/*
 * Implements the owning tree of workout items and the library's file round trip. Items own their
 * children through unique_ptr, so removing one frees its whole subtree; Level, Row and TopLevel
 * walk the parent links on each call. Loading reads counts and nodes one by one into the tree,
 * stops at the first damage and keeps what came before it; saving writes every workout after
 * FREE_RIDE. fSavedImage holds the bytes of the last load or save and Modified compares a fresh
 * image against it, while FlattenWorkout turns one workout into the timeline of steps the page
 * rides and draws.
 */
#include "pages/workouts/workout_tree.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "support/io/cached_file_stream.h"
#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/io/stream.h"

namespace qtn {

// ---------------------------------------------------------------------------
// TqtnWorkoutTreeItem

int TqtnWorkoutTreeItem::Level() const {
  // Starts at -1 and counts ancestors: the root has none (-1), a workout has the root (0), an
  // interval in a group has group, workout and root (2).
  int level = -1;
  for (const TqtnWorkoutTreeItem* item = fParent; item != nullptr; item = item->fParent) ++level;
  return level;
}

// Linear search of the parent's children by address; an item not found there gives 0, like the
// root.
int TqtnWorkoutTreeItem::Row() const {
  if (fParent == nullptr) return 0;
  const auto& siblings = fParent->fChildren;
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return 0;
}

TqtnWorkoutTreeItem* TqtnWorkoutTreeItem::Child(int aIndex) const {
  if (aIndex < 0 || aIndex >= ChildCount()) return nullptr;
  return fChildren[static_cast<std::size_t>(aIndex)].get();
}

const TqtnWorkoutTreeItem* TqtnWorkoutTreeItem::TopLevel() const {
  // Climbs until the item's parent is the root; from an interval in a group it stops at the
  // workout two levels up.
  if (fParent == nullptr) return nullptr;
  const TqtnWorkoutTreeItem* item = this;
  while (item->fParent->fParent != nullptr) item = item->fParent;
  return item;
}

TqtnWorkoutTreeItem* TqtnWorkoutTreeItem::TopLevel() {
  // The non-const overload reuses the const walk; the item it returns lies in this same non-const
  // tree.
  return const_cast<TqtnWorkoutTreeItem*>(std::as_const(*this).TopLevel());
}

TqtnWorkoutTreeItem* TqtnWorkoutTreeItem::InsertChild(int aIndex, TqtnWorkoutNode aNode) {
  auto item = std::make_unique<TqtnWorkoutTreeItem>();
  item->Data = std::move(aNode);
  item->fParent = this;
  // An index out of range inserts at the nearest end instead of failing: -1 inserts at 0, 99
  // appends.
  const int index = std::clamp(aIndex, 0, ChildCount());
  TqtnWorkoutTreeItem* result = item.get();
  fChildren.insert(fChildren.begin() + index, std::move(item));
  return result;
}

void TqtnWorkoutTreeItem::RemoveChild(int aIndex) {
  // Indices out of range are ignored; erasing the unique_ptr frees the child and all its
  // descendants, so pointers into that subtree are no longer valid afterwards.
  if (aIndex < 0 || aIndex >= ChildCount()) return;
  fChildren.erase(fChildren.begin() + aIndex);
}

// ---------------------------------------------------------------------------
// TqtnWorkoutLoadReport

std::string TqtnWorkoutLoadReport::Message(const std::filesystem::path& aFile) const {
  if (!Damaged) return {};
  std::string text = "The workout file \"" + aFile.string() + "\" is damaged (" + Reason +
                     "). The workouts before the damage were loaded.";
  // An empty CopyError means the copy was made and DamagedCopy holds the path to name in the
  // message.
  if (CopyError.empty())
    text += " The whole file was copied unchanged to \"" + DamagedCopy.string() + "\".";
  else
    text += " It could not be copied aside (" + CopyError +
            "): saving will replace it, so copy it yourself first.";
  return text;
}

// ---------------------------------------------------------------------------
// TqtnWorkoutTree

TqtnWorkoutTreeItem* TqtnWorkoutTree::AddFreeRide() {
  TqtnWorkoutTreeItem* workout = fRoot.AppendChild(TqtnWorkoutNode::Workout(cFreeRideName));
  TqtnWorkoutTreeItem* group = workout->AppendChild(TqtnWorkoutNode::Group(3));
  group->AppendChild(TqtnWorkoutNode::Interval(60, 0, 50, 50));
  return workout;
}

namespace {

std::int32_t ReadCount(yrn::TyrnStream& aStream, const char* aWhat) {
  // The position is taken before the read so the message points at the start of the count, not
  // just after it.
  const std::int64_t at = aStream.GetPosition();
  const std::int32_t count = qtnReadWorkoutInt(aStream, aWhat);
  if (count < 0)
    throw EqtnWorkoutFileDamaged(std::string("negative ") + aWhat + " " + std::to_string(count) + " at byte " +
                                 std::to_string(at));
  return count;
}

// Reads one node whole; a kind its place does not allow drops it.
TqtnWorkoutNode ReadNode(yrn::TyrnStream& aStream, bool (*aAllowed)(std::uint8_t), const char* aPlace) {
  const std::int64_t at = aStream.GetPosition();
  TqtnWorkoutNode node;
  node.LoadFromStream(aStream);
  // The node is read whole before its kind is checked; the throw comes before the return, so the
  // misplaced node and everything after it are never added.
  if (!aAllowed(node.Kind))
    throw EqtnWorkoutFileDamaged("a node of kind " + std::to_string(node.Kind) + " as " + aPlace + " at byte " +
                                 std::to_string(at));
  return node;
}

bool IsWorkout(std::uint8_t aKind) { return aKind == qtnWorkoutKindWorkout; }
bool IsChild(std::uint8_t aKind) { return aKind == qtnWorkoutKindGroup || aKind == qtnWorkoutKindInterval; }
bool IsInterval(std::uint8_t aKind) { return aKind == qtnWorkoutKindInterval; }

}  // namespace

std::string TqtnWorkoutTree::LoadFromStream(yrn::TyrnStream& aStream, bool aAddFreeRide) {
  Clear();
  if (aAddFreeRide) AddFreeRide();
  // Nothing is sized from a count: every node is read and added one by one,
  // so a count the file cannot back ends at the end of the file.
  try {
    const std::int32_t workouts = ReadCount(aStream, "workout count");
    for (std::int32_t w = 0; w < workouts; ++w) {
      // Each node is appended as soon as it is read, so when a later read throws, the workouts and
      // children read so far stay in the tree.
      TqtnWorkoutTreeItem* workout = fRoot.AppendChild(ReadNode(aStream, IsWorkout, "a workout"));
      const std::int32_t children = ReadCount(aStream, "child count");
      for (std::int32_t c = 0; c < children; ++c) {
        TqtnWorkoutTreeItem* child = workout->AppendChild(ReadNode(aStream, IsChild, "a workout's child"));
        // Only a group is followed by an interval count; after an interval child the next sibling
        // follows directly.
        if (child->Data.Kind != qtnWorkoutKindGroup) continue;
        const std::int32_t intervals = ReadCount(aStream, "interval count");
        for (std::int32_t i = 0; i < intervals; ++i)
          child->AppendChild(ReadNode(aStream, IsInterval, "a group's interval"));
      }
    }
    const std::int64_t left = aStream.Remaining();
    // Bytes left after the declared workouts count as damage too, although everything declared was
    // loaded.
    if (left > 0)
      throw EqtnWorkoutFileDamaged(std::to_string(left) + " bytes after the last workout at byte " +
                                   std::to_string(aStream.GetPosition()));
  } catch (const EqtnWorkoutFileDamaged& e) {
    // Only this exception type is caught here; other errors reach the caller. The message is the
    // return value, and a non-empty string is what marks the stream damaged.
    return e.what();
  }
  return {};
}

namespace {

void SaveItem(yrn::TyrnStream& aStream, const TqtnWorkoutTreeItem& aItem) {
  aItem.Data.SaveToStream(aStream);
  // A workout (level 0) and a group write a child count and then their children; an interval
  // writes only its node, which mirrors the reader.
  if (aItem.Level() == 0 || aItem.Data.Kind == qtnWorkoutKindGroup) {
    qtnWriteWorkoutInt(aStream, aItem.ChildCount());
    for (int i = 0; i < aItem.ChildCount(); ++i) SaveItem(aStream, *aItem.Child(i));
  }
}

}  // namespace

void TqtnWorkoutTree::SaveToStream(yrn::TyrnStream& aStream) const {
  const int workouts = fRoot.ChildCount();
  // Row 0 is FREE_RIDE and is skipped; max keeps the count at 0 for an empty tree instead of -1.
  // FREE_RIDE plus two workouts writes 2, then rows 1 and 2.
  qtnWriteWorkoutInt(aStream, std::max(workouts - 1, 0));
  for (int w = 1; w < workouts; ++w) SaveItem(aStream, *fRoot.Child(w));
}

TqtnWorkoutLoadReport TqtnWorkoutTree::LoadWorkouts(const std::filesystem::path& aFile) {
  TqtnWorkoutLoadReport report;
  yrn::yrnRemoveLeftoverTempFiles(aFile);  // of saves a kill interrupted
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked (exists then returns false with ec
  // set), starts from FREE_RIDE alone and reports nothing.
  if (!std::filesystem::exists(aFile, ec)) {
    Clear();
    AddFreeRide();
    fSavedImage = Image();
    return report;
  }
  try {
    // Any exception here, also one from opening the file, is treated as damage; Clear then drops
    // whatever the partial load had added.
    yrn::TyrnReadOnlyCachedFileStream stream(aFile);
    report.Reason = LoadFromStream(stream, true);
    report.Damaged = !report.Reason.empty();
  } catch (const std::exception& e) {
    // A file that cannot be read at all counts as damaged too: it is kept.
    Clear();
    AddFreeRide();
    report.Damaged = true;
    report.Reason = e.what();
  }
  // The copy is made before this method returns, so it exists before any save can replace the
  // file; a failed copy is reported in CopyError, not thrown.
  if (report.Damaged) {
    try {
      report.DamagedCopy = qtnKeepDamagedCopy(aFile);
    } catch (const std::exception& e) {
      report.CopyError = e.what();
    }
  }
  // What was read is the reference: a damaged file's readable part is no
  // change of the rider's.
  fSavedImage = Image();
  return report;
}

void TqtnWorkoutTree::SaveWorkouts(const std::filesystem::path& aFile, const TStreamFilter& aFilter) {
  // The writer runs inside yrnSafeReplaceFile; when a filter is given, its wrapper stream receives
  // the bytes and is destroyed at the end of that branch.
  yrn::yrnSafeReplaceFile(aFile, [&](yrn::TyrnStream& aStream) {
    if (aFilter) {
      std::unique_ptr<yrn::TyrnStream> filtered = aFilter(aStream);
      SaveToStream(*filtered);
    } else {
      SaveToStream(aStream);
    }
  });
  // Reached only when the replace did not throw, so a failed save keeps the previous image and
  // Modified stays true.
  fSavedImage = Image();
}

std::vector<std::uint8_t> TqtnWorkoutTree::Image() const {
  yrn::TyrnMemoryStream stream;
  SaveToStream(stream);
  return stream.TakeData();
}

// Builds and compares whole byte images, so each call costs in proportion to the library's size.
bool TqtnWorkoutTree::Modified() const { return Image() != fSavedImage; }

void TqtnWorkoutTree::RevertToSaved() {
  // Reloads from the saved bytes with FREE_RIDE added again, since the image never holds it; the
  // returned reason is not looked at, as these bytes came from this tree's own SaveToStream.
  yrn::TyrnMemoryStream stream(fSavedImage);
  LoadFromStream(stream, true);
}

namespace {

void AddInterval(const TqtnWorkoutNode& aNode, TqtnWorkoutFlat& aTarget) {
  // Seconds become fractions of a minute: 1 minute 30 seconds gives 1.5.
  const double minutes = static_cast<double>(aNode.Minutes()) + static_cast<double>(aNode.Seconds()) / 60.0;
  // A step of no length (or less) would only add a 0/0 ramp.
  if (!(minutes > 0)) return;
  aTarget.Add(1, static_cast<float>(aNode.StartPercent()), static_cast<float>(aNode.EndPercent()),
              static_cast<float>(minutes), aNode.Name);
}

}  // namespace

void TqtnWorkoutTree::FlattenWorkout(const TqtnWorkoutTreeItem& aNode, TqtnWorkoutFlat& aTarget) {
  aTarget.Clear();
  const TqtnWorkoutTreeItem* workout = aNode.TopLevel();
  if (workout != nullptr) {
    for (int c = 0; c < workout->ChildCount(); ++c) {
      const TqtnWorkoutTreeItem& child = *workout->Child(c);
      if (child.Data.Kind == qtnWorkoutKindGroup) {
        // The repeat is capped at cMaxRepeat; a count of 0 or less runs the loop no times, so the
        // group adds nothing.
        const std::int32_t repeat = std::min(child.Data.RepeatCount(), cMaxRepeat);
        for (std::int32_t r = 0; r < repeat; ++r)
          for (int i = 0; i < child.ChildCount(); ++i) AddInterval(child.Child(i)->Data, aTarget);
      } else {
        AddInterval(child.Data, aTarget);
      }
    }
  }
  // LoadDefault also runs for the root, whose TopLevel is null, and for a workout whose steps all
  // had no length.
  if (aTarget.Count() == 0) aTarget.LoadDefault();
}

std::filesystem::path qtnKeepDamagedCopy(const std::filesystem::path& aFile) {
  std::filesystem::path base = aFile;
  base += ".damaged";
  return yrn::yrnKeepCopyFile(base, yrn::yrnReadWholeFile(aFile));
}

}  // namespace qtn
