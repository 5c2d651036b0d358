/*
 * Exposes a two-level tree of ride, part and video rows to Qt views, and each index carries its
 * node as its internal pointer. Nodes own their children through unique_ptr under a hidden root.
 * Reported hides a parent's children when MayOpen refuses that parent. Add and Remove send row
 * signals only when views can reach the parent's rows and no BeginFill/EndFill reset is open.
 */
#include "pages/ridebrowser/ride_tree_model.h"

#include <algorithm>

#include "app/framework/plain_text.h"

namespace qtn {

// Linear scan of the parent's children. The hidden root, and a node not found under its parent,
// both give 0.
int TqtnRideTreeNode::Row() const {
  if (Parent == nullptr) return 0;
  const auto& siblings = Parent->Children;
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) return static_cast<int>(i);
  return 0;
}

TqtnRideTreeModel::TqtnRideTreeModel(QObject* aParent) : QAbstractItemModel(aParent) {}

// The hidden root always reports its rows, and with MayOpen unset every node does. A refused
// parent therefore shows zero rows and yields no valid child indexes.
bool TqtnRideTreeModel::Reported(const TqtnRideTreeNode* aParent) const {
  if (aParent == &fRoot) return true;
  return !MayOpen || MayOpen(*aParent);
}

TqtnRideTreeNode* TqtnRideTreeModel::Node(const QModelIndex& aIndex) const {
  if (!aIndex.isValid()) return nullptr;
  return static_cast<TqtnRideTreeNode*>(aIndex.internalPointer());
}

QModelIndex TqtnRideTreeModel::IndexOf(const TqtnRideTreeNode* aNode) const {
  // The root has no parent and gives the invalid index, which is how top-level rows report having
  // no parent. A node under a refused parent gets no index either.
  if (aNode == nullptr || aNode->Parent == nullptr) return {};
  if (!Reported(aNode->Parent)) return {};
  return createIndex(aNode->Row(), 0, const_cast<TqtnRideTreeNode*>(aNode));
}

QModelIndex TqtnRideTreeModel::index(int aRow, int aColumn, const QModelIndex& aParent) const {
  if (aColumn != 0 || aRow < 0) return {};
  const TqtnRideTreeNode* parent = aParent.isValid() ? Node(aParent) : &fRoot;
  if (!Reported(parent) || aRow >= static_cast<int>(parent->Children.size())) return {};
  return createIndex(aRow, 0, parent->Children[aRow].get());
}

QModelIndex TqtnRideTreeModel::parent(const QModelIndex& aIndex) const {
  const TqtnRideTreeNode* node = Node(aIndex);
  return node == nullptr ? QModelIndex() : IndexOf(node->Parent);
}

int TqtnRideTreeModel::rowCount(const QModelIndex& aParent) const {
  if (aParent.column() > 0) return 0;
  const TqtnRideTreeNode* parent = aParent.isValid() ? Node(aParent) : &fRoot;
  return Reported(parent) ? static_cast<int>(parent->Children.size()) : 0;
}

int TqtnRideTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TqtnRideTreeModel::data(const QModelIndex& aIndex, int aRole) const {
  const TqtnRideTreeNode* node = Node(aIndex);
  if (node == nullptr || aRole != Qt::DisplayRole) return {};
  const auto& d = node->Data;
  if (d.Kind == qtnRideNodeRide && d.Ride) return qtnShownText(d.Ride->Name());
  if (d.Kind == qtnRideNodePart && d.Part) return qtnShownText(d.Part->Entry().Name());
  if (d.Kind == qtnRideNodeEntry && d.Entry) return qtnShownText(d.Entry->Name());
  return {};
}

Qt::ItemFlags TqtnRideTreeModel::flags(const QModelIndex& aIndex) const {
  if (!aIndex.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

std::int32_t TqtnRideTreeModel::TotalCount() const {
  std::int32_t n = 0;
  // Counts root rows plus their direct children. For example, a ride with two parts and a video
  // row give 1+2 + 1+0 = 4.
  for (const auto& r : fRoot.Children) n += 1 + static_cast<std::int32_t>(r->Children.size());
  return n;
}

void TqtnRideTreeModel::Clear() {
  beginResetModel();
  fRoot.Children.clear();
  endResetModel();
}

void TqtnRideTreeModel::BeginFill() {
  beginResetModel();
  fFilling = true;
}

void TqtnRideTreeModel::EndFill() {
  fFilling = false;
  endResetModel();
}

TqtnRideTreeNode* TqtnRideTreeModel::Add(TqtnRideTreeNode* aParent, TqtnRideTreeNodeData aData,
                                         const TqtnRideTreeNode* aBefore) {
  TqtnRideTreeNode* parent = aParent != nullptr ? aParent : &fRoot;
  int row = static_cast<int>(parent->Children.size());
  // An aBefore under another parent is ignored, and the row goes last.
  if (aBefore != nullptr && aBefore->Parent == parent) row = aBefore->Row();
  auto node = std::make_unique<TqtnRideTreeNode>();
  node->Data = std::move(aData);
  node->Parent = parent;
  TqtnRideTreeNode* result = node.get();
  // No per-row signals while filling, since EndFill resets the whole model. None either under a
  // parent views cannot reach, because they hold no rows there to shift.
  const bool signal = !fFilling && Reported(parent) && (parent == &fRoot || IndexOf(parent).isValid());
  if (signal) beginInsertRows(IndexOf(parent), row, row);
  parent->Children.insert(parent->Children.begin() + row, std::move(node));
  if (signal) endInsertRows();
  return result;
}

void TqtnRideTreeModel::Remove(TqtnRideTreeNode* aNode) {
  if (aNode == nullptr || aNode->Parent == nullptr) return;
  TqtnRideTreeNode* parent = aNode->Parent;
  const int row = aNode->Row();
  const bool signal = !fFilling && Reported(parent) && (parent == &fRoot || IndexOf(parent).isValid());
  if (signal) beginRemoveRows(IndexOf(parent), row, row);
  // Erasing the unique_ptr frees the node and all its descendants, so aNode dangles afterwards.
  parent->Children.erase(parent->Children.begin() + row);
  if (signal) endRemoveRows();
}

void TqtnRideTreeModel::NodeChanged(const TqtnRideTreeNode* aNode) {
  const QModelIndex index = IndexOf(aNode);
  if (index.isValid()) emit dataChanged(index, index);
}

}  // namespace qtn
