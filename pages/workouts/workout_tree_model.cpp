/*
 * Maps the workout tree onto a one-column Qt item model. Each index carries its node as the
 * internal pointer, and the tree's root stands for the invalid index. A row is the node's place
 * among its parent's children. Insertions, removals and resets are wrapped in Qt's begin/end
 * notifications so views see the tree change in step.
 */
#include "pages/workouts/workout_tree_model.h"

namespace qtn {

TqtnWorkoutTreeModel::TqtnWorkoutTreeModel(TqtnWorkoutTree& aTree, QObject* aParent)
    : QAbstractItemModel(aParent), fTree(aTree) {}

TqtnWorkoutTreeItem* TqtnWorkoutTreeModel::Item(const QModelIndex& aIndex) const {
  if (!aIndex.isValid()) return nullptr;
  return static_cast<TqtnWorkoutTreeItem*>(aIndex.internalPointer());
}

QModelIndex TqtnWorkoutTreeModel::IndexOf(const TqtnWorkoutTreeItem* aItem) const {
  // The root has no parent, so it and null both map to the invalid index; this is how parent() of
  // a workout answers the top level.
  if (aItem == nullptr || aItem->Parent() == nullptr) return {};
  return createIndex(aItem->Row(), 0, const_cast<TqtnWorkoutTreeItem*>(aItem));
}

QModelIndex TqtnWorkoutTreeModel::index(int aRow, int aColumn, const QModelIndex& aParent) const {
  if (aColumn != 0 || aRow < 0) return {};
  const TqtnWorkoutTreeItem* parent = aParent.isValid() ? Item(aParent) : &fTree.Root();
  TqtnWorkoutTreeItem* child = parent->Child(aRow);
  return child != nullptr ? createIndex(aRow, 0, child) : QModelIndex();
}

QModelIndex TqtnWorkoutTreeModel::parent(const QModelIndex& aIndex) const {
  const TqtnWorkoutTreeItem* item = Item(aIndex);
  if (item == nullptr) return {};
  return IndexOf(item->Parent());
}

int TqtnWorkoutTreeModel::rowCount(const QModelIndex& aParent) const {
  // Only column 0 has children; views may ask with other columns.
  if (aParent.column() > 0) return 0;
  const TqtnWorkoutTreeItem* parent = aParent.isValid() ? Item(aParent) : &fTree.Root();
  return parent->ChildCount();
}

int TqtnWorkoutTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TqtnWorkoutTreeModel::data(const QModelIndex& aIndex, int aRole) const {
  const TqtnWorkoutTreeItem* item = Item(aIndex);
  if (item == nullptr || aRole != Qt::DisplayRole) return {};
  if (item->Data.Kind != qtnWorkoutKindWorkout) return {};
  return QString::fromStdU16String(item->Data.Name);
}

Qt::ItemFlags TqtnWorkoutTreeModel::flags(const QModelIndex& aIndex) const {
  if (!aIndex.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QModelIndex TqtnWorkoutTreeModel::InsertNode(TqtnWorkoutTreeItem* aParent, int aRow, TqtnWorkoutNode aNode) {
  TqtnWorkoutTreeItem* parent = aParent != nullptr ? aParent : &fTree.Root();
  // An out-of-range row is clamped: with 3 children, row 7 appends at row 3 and row -1 inserts at
  // row 0.
  const int row = std::clamp(aRow, 0, parent->ChildCount());
  // The notice must precede the insertion, so the parent's index and the row are taken from the
  // tree before it changes.
  beginInsertRows(IndexOf(parent), row, row);
  TqtnWorkoutTreeItem* item = parent->InsertChild(row, std::move(aNode));
  endInsertRows();
  return IndexOf(item);
}

void TqtnWorkoutTreeModel::RemoveNode(const QModelIndex& aIndex) {
  TqtnWorkoutTreeItem* item = Item(aIndex);
  if (item == nullptr) return;
  TqtnWorkoutTreeItem* parent = item->Parent();
  // The row is read before the removal, while the item still exists; its children go with it.
  const int row = item->Row();
  beginRemoveRows(IndexOf(parent), row, row);
  parent->RemoveChild(row);
  endRemoveRows();
}

void TqtnWorkoutTreeModel::Reset(const std::function<void()>& aChange) {
  beginResetModel();
  // The reset is ended even when aChange throws, so views are never left inside a reset; the
  // exception still propagates.
  try {
    aChange();
  } catch (...) {
    endResetModel();
    throw;
  }
  endResetModel();
}

void TqtnWorkoutTreeModel::NodeChanged(const TqtnWorkoutTreeItem* aItem) {
  const QModelIndex index = IndexOf(aItem);
  // The root and null give an invalid index, so no signal is sent for them.
  if (index.isValid()) emit dataChanged(index, index);
}

}  // namespace qtn
