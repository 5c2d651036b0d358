// The workout tree as a Qt item model: one column, one row per node. The
// rows carry no text of their own; the tree form's delegate paints each as
// the picture of its editor.
#pragma once

#include <QAbstractItemModel>
#include <functional>

#include "pages/workouts/workout_tree.h"

namespace qtn {

class TqtnWorkoutTreeModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  // aTree outlives the model.
  explicit TqtnWorkoutTreeModel(TqtnWorkoutTree& aTree, QObject* aParent = nullptr);

  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = {}) const override;
  QModelIndex parent(const QModelIndex& aIndex) const override;
  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  // DisplayRole: the workout's name; nothing for groups and intervals.
  QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override;

  TqtnWorkoutTree& Tree() const { return fTree; }
  // Null for an invalid index.
  TqtnWorkoutTreeItem* Item(const QModelIndex& aIndex) const;
  // Invalid for null or the root.
  QModelIndex IndexOf(const TqtnWorkoutTreeItem* aItem) const;

  // Inserts aNode under aParent (null: a workout) at aRow and returns it.
  QModelIndex InsertNode(TqtnWorkoutTreeItem* aParent, int aRow, TqtnWorkoutNode aNode);
  // Removes aIndex's node with its children.
  void RemoveNode(const QModelIndex& aIndex);
  // Runs aChange (which may rebuild the whole tree) as a model reset.
  void Reset(const std::function<void()>& aChange);
  // Tells the views that aItem's values changed.
  void NodeChanged(const TqtnWorkoutTreeItem* aItem);

 private:
  TqtnWorkoutTree& fTree;
};

}  // namespace qtn
