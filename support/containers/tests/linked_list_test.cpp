/*
 * Tests TyrnLinkedList, a doubly linked list whose nodes point at caller-owned data. AddFirst puts
 * a node at the head, and Remove unlinks it, sets the caller's node pointer to nil and leaves the
 * data alone. Every removal is checked by walking the list in both directions, so a wrong link
 * shows up.
 */
#include "support/containers/linked_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace yrn {
namespace {

// Forward follows fNext from Head and Backward follows fPrev from Tail, so each walk checks one
// set of links.
std::vector<int> Forward(const TyrnLinkedList<int>& aList) {
  std::vector<int> v;
  for (auto* n = aList.Head(); n; n = n->fNext) v.push_back(*n->fData);
  return v;
}
std::vector<int> Backward(const TyrnLinkedList<int>& aList) {
  std::vector<int> v;
  for (auto* n = aList.Tail(); n; n = n->fPrev) v.push_back(*n->fData);
  return v;
}

TEST(LinkedList, RemovingTheOnlyNodeEmptiesTheList) {
  TyrnLinkedList<int> list;
  int x = 1;
  auto* node = list.AddFirst(&x);
  EXPECT_EQ(list.Head(), node);
  EXPECT_EQ(list.Tail(), node);
  list.Remove(node);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(list.Head(), nullptr);
  EXPECT_EQ(list.Tail(), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(x, 1) << "the data is never touched";
}

TEST(LinkedList, RemoveHeadMiddleAndTail) {
  int v[4] = {0, 1, 2, 3};
  struct Case {
    int remove;  // index from the head
    std::vector<int> left;
  };
  // The list is built as 3 2 1 0 from the head. Removing index 0 takes the head, index 1 takes a
  // middle node (value 2), and index 3 takes the tail.
  const Case cases[] = {{0, {2, 1, 0}}, {1, {3, 1, 0}}, {3, {3, 2, 1}}};
  for (const auto& c : cases) {
    TyrnLinkedList<int> list;
    TyrnLinkedListNodeRec<int>* nodes[4];
    // AddFirst puts each new node at the head, so storing at 3-i makes nodes indexed from the
    // head.
    for (int i = 0; i < 4; ++i) nodes[3 - i] = list.AddFirst(&v[i]);
    EXPECT_EQ(Forward(list), (std::vector<int>{3, 2, 1, 0}));
    list.Remove(nodes[c.remove]);
    EXPECT_EQ(Forward(list), c.left);
    std::vector<int> back(c.left.rbegin(), c.left.rend());
    EXPECT_EQ(Backward(list), back);
    EXPECT_EQ(list.Count(), 3);
  }
}

TEST(LinkedList, NodeOfAnotherListIsLeftAlone) {
  TyrnLinkedList<int> a, b;
  int x = 0;
  auto* node = a.AddFirst(&x);
  // The node belongs to a, so b.Remove leaves the node pointer set and a's count unchanged.
  b.Remove(node);
  EXPECT_NE(node, nullptr);
  EXPECT_EQ(a.Count(), 1);
}

}  // namespace
}  // namespace yrn
