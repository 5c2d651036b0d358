// TyrnLinkedList: a doubly linked list of data pointers. The list owns its
// nodes, never the data. Callers walk the nodes from Head() along fNext or
// from Tail() along fPrev.
//
// No lock: the owner locks around it.
#pragma once

#include <cstdint>

namespace yrn {

template <class T>
class TyrnLinkedList;

template <class T>
struct TyrnLinkedListNodeRec {
  TyrnLinkedList<T>* fList = nullptr;
  TyrnLinkedListNodeRec* fNext = nullptr;  // toward the tail
  TyrnLinkedListNodeRec* fPrev = nullptr;  // toward the head
  T* fData = nullptr;
};

template <class T = void>
class TyrnLinkedList {
 public:
  using TNode = TyrnLinkedListNodeRec<T>;

  TyrnLinkedList() = default;
  ~TyrnLinkedList() { Clear(); }
  TyrnLinkedList(const TyrnLinkedList&) = delete;
  TyrnLinkedList& operator=(const TyrnLinkedList&) = delete;

  TNode* Head() const { return fHead; }
  TNode* Tail() const { return fTail; }
  std::int32_t Count() const { return fCount; }

  // New node at the head; returns it.
  TNode* AddFirst(T* aData) {
    TNode* node = new TNode;
    node->fList = this;
    node->fData = aData;
    node->fNext = fHead;
    node->fPrev = nullptr;
    if (fHead != nullptr) fHead->fPrev = node;
    fHead = node;
    if (fTail == nullptr) fTail = node;
    ++fCount;
    return node;
  }

  // Unlinks and frees the node and sets aNode to nil. A nil node or a node
  // of another list is left alone.
  void Remove(TNode*& aNode) {
    TNode* node = aNode;
    if (node == nullptr || node->fList != this) return;
    if (node == fTail) fTail = node->fPrev;
    if (node == fHead) fHead = node->fNext;
    if (node->fPrev != nullptr) node->fPrev->fNext = node->fNext;
    if (node->fNext != nullptr) node->fNext->fPrev = node->fPrev;
    delete node;
    aNode = nullptr;
    --fCount;
    if (fCount == 0) {
      fHead = nullptr;
      fTail = nullptr;
    }
  }

  // Frees every node (not the data).
  void Clear() {
    TNode* node = fHead;
    while (node != nullptr) {
      TNode* next = node->fNext;
      delete node;
      node = next;
    }
    fHead = nullptr;
    fTail = nullptr;
    fCount = 0;
  }

 private:
  TNode* fHead = nullptr;
  std::int32_t fCount = 0;
  TNode* fTail = nullptr;
};

}  // namespace yrn
