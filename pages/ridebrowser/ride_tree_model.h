// The rows of the ride browser as a Qt item model: one column; root rows
// are rides (their parts as children) or catalogue videos. Rows refer to
// rides, parts and entries that the catalogue owns: whoever frees or
// rebuilds rides clears the model first (Clear).
#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ridedata/rides/rlv_dir.h"

namespace qtn {

inline constexpr std::uint8_t qtnRideNodeRide = 0;
inline constexpr std::uint8_t qtnRideNodePart = 1;
inline constexpr std::uint8_t qtnRideNodeEntry = 2;

// What a row shows: a tagged reference, only the member of its kind is set.
struct TqtnRideTreeNodeData {
  std::uint8_t Kind = qtnRideNodeRide;
  TqtnRlvRide* Ride = nullptr;          // kind 0
  TqtnRlvRidePart_1* Part = nullptr;    // kind 1
  TqtnRlvDirEntryPtr Entry;             // kind 2

  static TqtnRideTreeNodeData OfRide(TqtnRlvRide& aRide) { return {qtnRideNodeRide, &aRide, nullptr, nullptr}; }
  static TqtnRideTreeNodeData OfPart(TqtnRlvRidePart_1& aPart) { return {qtnRideNodePart, nullptr, &aPart, nullptr}; }
  static TqtnRideTreeNodeData OfEntry(TqtnRlvDirEntryPtr aEntry) {
    return {qtnRideNodeEntry, nullptr, nullptr, std::move(aEntry)};
  }
  // The ride of a ride or part row; null for a video row.
  TqtnRlvRide* RideOf() const { return Kind == qtnRideNodeRide ? Ride : Kind == qtnRideNodePart && Part ? Part->Ride() : nullptr; }
};

struct TqtnRideTreeNode {
  TqtnRideTreeNodeData Data;
  TqtnRideTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TqtnRideTreeNode>> Children;
  int Row() const;
  int Level() const { return Parent == nullptr || Parent->Parent == nullptr ? 0 : 1; }
};

class TqtnRideTreeModel final : public QAbstractItemModel {
  Q_OBJECT

 public:
  // aMayOpen answers whether a row may show its children (null: all may).
  explicit TqtnRideTreeModel(QObject* aParent = nullptr);

  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = {}) const override;
  QModelIndex parent(const QModelIndex& aIndex) const override;
  int rowCount(const QModelIndex& aParent = {}) const override;
  int columnCount(const QModelIndex& aParent = {}) const override;
  QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override;

  std::function<bool(const TqtnRideTreeNode&)> MayOpen;

  TqtnRideTreeNode* Node(const QModelIndex& aIndex) const;
  QModelIndex IndexOf(const TqtnRideTreeNode* aNode) const;
  const TqtnRideTreeNode& Root() const { return fRoot; }
  std::int32_t TotalCount() const;

  // Drops every row at once (a model reset).
  void Clear();
  // Inside BeginFill/EndFill rows are added without per-row signals.
  void BeginFill();
  void EndFill();
  // aParent null: a root row. aBefore: insert before that sibling.
  TqtnRideTreeNode* Add(TqtnRideTreeNode* aParent, TqtnRideTreeNodeData aData, const TqtnRideTreeNode* aBefore = nullptr);
  // Removes a row with its children.
  void Remove(TqtnRideTreeNode* aNode);
  void NodeChanged(const TqtnRideTreeNode* aNode);

 private:
  bool Reported(const TqtnRideTreeNode* aParent) const;
  TqtnRideTreeNode fRoot;
  bool fFilling = false;
};

}  // namespace qtn
