/*
 * Unit tests for the simple entity-attribute collection and its entities; each test builds its own
 * TyrnEavCollectionSimple, so no state is shared between them. Small helpers build an entity with
 * attributes, turn a thrown exception into its message, and read a collection's storage order or
 * an ID list by index. The tests pin down the ID counter, the exact error texts, when the modified
 * flag is raised, the lazy sort of unchecked appends, and the case rules for attribute names. They
 * also cover pair matching in finds, the stop answer of selects, clone and copy, and step-wise
 * version upgrades that either finish or leave everything as it was.
 */
#include "support/store/eav_simple.h"

#include <gtest/gtest.h>

#include "support/containers/list_range_error.h"

namespace yrn {
namespace {

// Attributes are set one by one through SetAttribute, so the entity's own rules apply while
// building, such as an empty text being added when the name is new.
std::shared_ptr<TyrnEavEntitySimple> Entity(std::int64_t aID,
                                            std::initializer_list<std::pair<const char*, TyrnVariant>> aAttrs = {}) {
  auto e = TyrnEavEntitySimple::Create(aID);
  for (const auto& [name, value] : aAttrs) e->SetAttribute(name, value);
  return e;
}

// Returns the message of any std::exception the callable throws, or the text "<no error>" when
// nothing is thrown, so a missing throw shows up as an unequal string instead of aborting the
// test.
template <typename TFn>
std::string ErrorText(TFn aFn) {
  try {
    aFn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Reads entities by index, which does not sort the list, so the result is the raw storage order,
// including unsorted appends.
std::vector<std::int64_t> ListOrder(TyrnEavCollectionSimple& aCollection) {
  std::vector<std::int64_t> ids;
  for (std::int32_t i = 0; i < aCollection.Count(); ++i) ids.push_back(aCollection.GetEntity(i)->GetID());
  return ids;
}

std::vector<std::int64_t> Ids(const IyrnEavEntityIdList& aList) {
  std::vector<std::int64_t> ids;
  for (std::int32_t i = 0; i < aList.Count(); ++i) ids.push_back(aList.Get(i));
  return ids;
}

TEST(EavCollection, NewCollectionStateAndFirstID) {
  TyrnEavCollectionSimple c;
  EXPECT_EQ(c.GetVersion(), 0);
  // The counter starts at this value; each NewID returns one more and keeps it, so the two calls
  // give the next two values in turn.
  EXPECT_EQ(c.GetNextID(), 4294967295);
  EXPECT_FALSE(c.IsModified());
  EXPECT_TRUE(c.IsReady());
  EXPECT_EQ(c.NewID(), 4294967296);
  EXPECT_EQ(c.NewID(), 4294967297);
  c.Add(Entity(4294967300));
  // Adding an entity with a higher ID leaves the counter alone, so the next NewID continues from
  // the last one handed out and not from the stored ID.
  EXPECT_EQ(c.NewID(), 4294967298);  // Add does not raise the counter
}

TEST(EavCollection, ErrorTextsAndMissingIDs) {
  TyrnEavCollectionSimple c;
  // The messages are compared exactly, spelling included, so rewording an error text in the
  // collection breaks these checks.
  EXPECT_EQ(ErrorText([&] { c.Add(Entity(-1)); }), "TyrnEavCollection: invalid entity ID");
  EXPECT_EQ(ErrorText([&] { c.AddOrReplace(Entity(-1)); }), "TyrnEavCollection: invalid entity ID");
  c.Add(Entity(7));
  EXPECT_EQ(ErrorText([&] { c.Add(Entity(7)); }), "TyrnEavCollection: ID exsists");
  EXPECT_EQ(ErrorText([&] { c.Get(8); }), "TyrnEavCollection: ID does not exsist");
  EXPECT_EQ(ErrorText([&] { c.Update(Entity(8)); }), "TyrnEavCollection: ID does not exsist");
  EXPECT_THROW(c.Get(8), EyrnEavSimpleException);
  EXPECT_EQ(c.TryGet(8), nullptr);
  // Clearing the flag first shows that deleting an absent ID neither throws nor marks the
  // collection.
  c.SetModified(false);
  c.Delete(8);
  EXPECT_FALSE(c.IsModified());
  EXPECT_EQ(c.Count(), 1);
  // Index access is range-checked at both ends and throws the list range error, not the
  // collection's own exception type.
  EXPECT_THROW(c.GetEntity(1), EyrnListRange);
  EXPECT_THROW(c.GetEntity(-1), EyrnListRange);
}

// Each case starts from a fresh collection holding entity 1 with the flag cleared. Replacing
// through AddOrReplace, Clear, and editing a held entity's attributes leave the flag down.
// AddUnchecked raises it even for an ID that is already present.
TEST(EavCollection, ModifiedFlagRules) {
  struct TCase {
    const char* fName;
    std::function<void(TyrnEavCollectionSimple&)> fAction;
    bool fModified;
  } cases[] = {
      {"Add", [](auto& c) { c.Add(Entity(9)); }, true},
      {"AddUnchecked", [](auto& c) { c.AddUnchecked(Entity(1)); }, true},
      {"AddOrReplace adds", [](auto& c) { c.AddOrReplace(Entity(9)); }, true},
      {"AddOrReplace replaces", [](auto& c) { c.AddOrReplace(Entity(1)); }, false},
      {"Update", [](auto& c) { c.Update(Entity(1)); }, true},
      {"Delete present", [](auto& c) { c.Delete(1); }, true},
      {"Delete missing", [](auto& c) { c.Delete(99); }, false},
      {"Clear", [](auto& c) { c.Clear(); }, false},
      {"attribute of a held entity", [](auto& c) { c.Get(1)->SetAttribute("5", TyrnVariant("x")); }, false},
  };
  for (const auto& tc : cases) {
    TyrnEavCollectionSimple c;
    c.Add(Entity(1));
    c.SetModified(false);
    tc.fAction(c);
    EXPECT_EQ(c.IsModified(), tc.fModified) << tc.fName;
  }
}

// AddUnchecked appends without sorting; a look-up by ID sorts the whole list first, while walks by
// index leave the order as it is.
TEST(EavCollection, AppendedEntitiesAreSortedOnTheNextSearch) {
  TyrnEavCollectionSimple c;
  c.AddUnchecked(Entity(5));
  c.AddUnchecked(Entity(3));
  c.AddUnchecked(Entity(9));
  EXPECT_EQ(ListOrder(c), (std::vector<std::int64_t>{5, 3, 9}));
  for (const std::int64_t id : {5, 3, 9}) EXPECT_EQ(c.Get(id)->GetID(), id);
  EXPECT_EQ(ListOrder(c), (std::vector<std::int64_t>{3, 5, 9}));
  c.AddUnchecked(Entity(4));
  EXPECT_EQ(ListOrder(c), (std::vector<std::int64_t>{3, 5, 9, 4}));
  // Delete searches by ID, so it sorts the pending 4 into place before removing 5, giving 3, 4, 9.
  c.Delete(5);
  EXPECT_EQ(ListOrder(c), (std::vector<std::int64_t>{3, 4, 9}));
}

// Get hands out the stored entity itself, so editing it changes the collection; Update stores the
// given pointer, as the equality of the shared pointers shows.
TEST(EavCollection, ReturnedEntitiesAreTheStoredOnes) {
  TyrnEavCollectionSimple c;
  c.Add(Entity(1, {{"0", TyrnVariant("12")}}));
  c.Get(1)->SetAttribute("0", TyrnVariant("13"));
  EXPECT_EQ(c.Get(1)->GetAttribute("0"), TyrnVariant("13"));
  auto replacement = Entity(1, {{"0", TyrnVariant("14")}});
  c.Update(replacement);
  EXPECT_EQ(c.Get(1), replacement);
}

// Names match ignoring case and keep their first spelling. An empty text adds a missing attribute
// but removes an existing one, a Null value is kept as an attribute, and an unassigned variant
// removes it.
TEST(EavEntity, SetAttributeAddsReplacesAndRemoves) {
  auto e = Entity(1);
  e->SetAttribute("Login", TyrnVariant(""));  // missing: added even when empty
  EXPECT_EQ(e->AttributeCount(), 1);
  EXPECT_EQ(e->GetAttribute("login"), TyrnVariant(""));
  e->SetAttribute("LOGIN", TyrnVariant("rider"));
  EXPECT_EQ(e->AttributeCount(), 1);
  EXPECT_EQ(e->AttributeName(0), "Login");  // the first spelling stays
  EXPECT_EQ(e->GetAttribute("Login"), TyrnVariant("rider"));
  e->SetAttribute("login", TyrnVariant(""));  // present: an empty text removes it
  EXPECT_EQ(e->AttributeCount(), 0);
  e->SetAttribute("x", TyrnVariant::Null());
  EXPECT_EQ(e->AttributeCount(), 1);
  e->SetAttribute("X", TyrnVariant());
  EXPECT_EQ(e->AttributeCount(), 0);
  EXPECT_TRUE(e->GetAttribute("missing").IsUnassigned());
  EXPECT_EQ(e->GetAttributeDef("missing", TyrnVariant(42)), TyrnVariant(42));
  EXPECT_EQ(e->GetIDText(), "1");
}

// Names compare character by character in upper case: "10" sorts before "2", and "_" comes after
// "Z" because it lies above the upper-case letters, which folding to lower case would not give.
TEST(EavEntity, NamesSortInCharacterOrderIgnoringCase) {
  auto e = Entity(1);
  for (const char* name : {"2", "100", "b", "1", "A", "10", "_", "Z"}) e->SetAttribute(name, TyrnVariant(1));
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < e->AttributeCount(); ++i) names.push_back(e->AttributeName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"1", "10", "100", "2", "A", "b", "Z", "_"}));
  EXPECT_EQ(e->IndexOfAttribute("B"), 5);
  EXPECT_EQ(e->IndexOfAttribute("c"), -1);
  EXPECT_FALSE(e->AttributeFlag(0));
  // Removing "1" by index and "A" by its other-case name leaves 6 of the 8 attributes.
  e->DeleteAttributeAt(0);
  e->DeleteAttribute("a");
  EXPECT_EQ(e->AttributeCount(), 6);
  EXPECT_THROW(e->AttributeName(6), EyrnListRange);
  auto copy = Entity(2);
  // CopyTo copies the ID as well as the attributes, and clearing the source afterwards leaves the
  // copy's 6 attributes, so they are not shared.
  e->CopyTo(*copy);
  EXPECT_EQ(copy->GetID(), 1);
  EXPECT_EQ(copy->Attributes().size(), 6u);
  e->ClearAttributes();
  EXPECT_EQ(copy->AttributeCount(), 6);
}

// Finds take name and value pairs, and every pair must match. Text "12" and the integer 12 match
// each other, as do the name "0" and integer 0.
TEST(EavCollection, FindMatchesEveryPairInListOrder) {
  TyrnEavCollectionSimple c;
  c.Add(Entity(3, {{"0", TyrnVariant("12")}, {"160", TyrnVariant("ANNA")}}));
  c.Add(Entity(1, {{"0", TyrnVariant(std::int64_t{12})}}));
  c.Add(Entity(2, {{"0", TyrnVariant("1")}}));
  c.Add(Entity(4, {{"160", TyrnVariant("ANNA")}}));
  c.Add(Entity(5, {{"0", TyrnVariant("")}}));
  c.AddUnchecked(Entity(0, {{"0", TyrnVariant("12")}}));
  // The result follows storage order: Add kept 1 before 3, while the unchecked 0 stays last, so a
  // find does not sort the list.
  EXPECT_EQ(Ids(*c.FindIDs({TyrnVariant("0"), TyrnVariant("12")})), (std::vector<std::int64_t>{1, 3, 0}));
  EXPECT_EQ(Ids(*c.FindIDsLocked({TyrnVariant(std::int64_t{0}), TyrnVariant(std::int64_t{12})})),
            (std::vector<std::int64_t>{1, 3, 0}));
  EXPECT_EQ(Ids(*c.FindIDs({TyrnVariant("0"), TyrnVariant("12"), TyrnVariant("160"), TyrnVariant("ANNA")})),
            (std::vector<std::int64_t>{3}));
  // A trailing name without a value is ignored, leaving one pair that entities 3 and 4 match.
  EXPECT_EQ(c.FindEntities({TyrnVariant("160"), TyrnVariant("ANNA"), TyrnVariant("0")})->Count(), 2);  // odd last
  EXPECT_EQ(c.FindIDs({})->Count(), 6);
  // Entity 5 does hold "0" with an empty text, yet it does not match.
  EXPECT_EQ(c.FindIDs({TyrnVariant("0"), TyrnVariant("")})->Count(), 0);  // an empty value never matches
}

// The predicate answers 1 to take an entity, 2 to take it and stop, and anything else to skip.
// Here 1 is taken, 2 (answer 0) and 3 (answer 7) are skipped, and 4 is taken and ends the walk
// before 5 and 6.
TEST(EavCollection, SelectStopsAfterTwoAndSkipsOtherAnswers) {
  TyrnEavCollectionSimple c;
  for (std::int64_t id = 1; id <= 6; ++id) c.Add(Entity(id));
  const TyrnEavPredicate pick = [](const IyrnEavEntityPtr& e) {
    switch (e->GetID()) {
      case 1: return 1;
      case 2: return 0;
      case 3: return 7;
      case 4: return 2;
      default: return 1;
    }
  };
  EXPECT_EQ(Ids(*c.SelectIDs(pick)), (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(c.SelectEntities(pick)->Get(1)->GetID(), 4);
  // Taking all six and removing the first leaves IDs 2 to 6. Index 5 is past the end, and
  // DeleteList removes those five from the collection.
  auto ids = c.SelectIDs([](const IyrnEavEntityPtr&) { return 1; });
  ids->Delete(0);
  EXPECT_THROW(ids->Get(5), EyrnListRange);
  c.DeleteList(*ids);
  EXPECT_EQ(ListOrder(c), (std::vector<std::int64_t>{1}));
}

// Clone carries the version, the raised modified flag, and the ID counter: after one NewID, the
// clone's next ID is the second value. Its entities are separate copies.
TEST(EavCollection, CloneAndCopyToCarryContentAndCounters) {
  TyrnEavCollectionSimple c;
  c.SetVersion(3);
  c.NewID();
  c.Add(Entity(2, {{"a", TyrnVariant(1)}}));
  c.AddUnchecked(Entity(1));
  auto clone = c.Clone();
  EXPECT_EQ(clone->GetVersion(), 3);
  EXPECT_TRUE(clone->IsModified());
  EXPECT_EQ(clone->NewID(), 4294967297);
  EXPECT_EQ(clone->Count(), 2);
  EXPECT_NE(clone->Get(2), c.Get(2));  // copies, not shared
  TyrnEavCollectionSimple target;
  target.Add(Entity(77));
  c.SetModified(false);
  // CopyTo replaces the target's content, so 77 is gone. It also copies the version and the
  // cleared modified flag from the source.
  c.CopyTo(target);
  EXPECT_EQ(ListOrder(target), ListOrder(c));
  EXPECT_FALSE(target.IsModified());
  EXPECT_EQ(target.GetVersion(), 3);
  EXPECT_EQ(target.TryGet(77), nullptr);
}

// When the source is at fForgetAt, Transform returns at once, leaving the target empty and its
// version unchanged.
class TStepTransformer : public TyrnEavCollectionTransformer {
 public:
  // Copies every entity and adds one attribute per step; raises the
  // version unless told to forget it at a given version.
  explicit TStepTransformer(std::int32_t aForgetAt = -1) : fForgetAt(aForgetAt) {}
  void Transform(IyrnEavCollection& aSource, IyrnEavCollection& aTarget) override {
    ++fCalls;
    const std::int32_t v = aSource.GetVersion();
    if (v == fForgetAt) return;
    for (std::int32_t i = 0; i < aSource.Count(); ++i) {
      auto e = aSource.GetEntity(i)->Clone();
      // The step from version v tags each copy with "v" and v + 1, so the step from 1 adds "v2".
      e->SetAttribute("v" + std::to_string(v + 1), TyrnVariant(true));
      aTarget.Add(e);
    }
    aTarget.SetVersion(v + 1);
  }
  int fCalls = 0;
  std::int32_t fForgetAt;
};

TEST(EavCollection, UpgradeRunsOneStepPerVersion) {
  TyrnEavCollectionSimple c;
  c.SetVersion(1);
  c.Add(Entity(1));
  TStepTransformer steps;
  // Going from 1 to 3 takes two calls, one per version step.
  c.Upgrade(steps, 3);
  EXPECT_EQ(steps.fCalls, 2);
  EXPECT_EQ(c.GetVersion(), 3);
  EXPECT_EQ(c.Get(1)->GetAttribute("v2"), TyrnVariant(true));
  EXPECT_EQ(c.Get(1)->GetAttribute("v3"), TyrnVariant(true));
  c.Upgrade(steps, 3);
  c.Upgrade(steps, 1);
  EXPECT_EQ(steps.fCalls, 2);  // at or below the version: nothing
}

// With 0 the first step fails; with 1 the first succeeds and the second fails. Either way the
// whole upgrade is undone: version, entity, attributes, ID counter and modified flag are all as
// before the call.
TEST(EavCollection, UpgradeStepThatKeepsTheVersionRaisesAndKeepsTheContent) {
  for (const std::int32_t forgetAt : {0, 1}) {
    TyrnEavCollectionSimple c;
    c.Add(Entity(1, {{"0", TyrnVariant("12")}}));
    c.NewID();
    c.SetModified(false);
    TStepTransformer steps(forgetAt);
    EXPECT_THROW(c.Upgrade(steps, 2), EyrnEavSimpleException) << forgetAt;
    EXPECT_EQ(c.GetVersion(), 0);
    EXPECT_EQ(c.Count(), 1);
    EXPECT_EQ(c.Get(1)->AttributeCount(), 1);
    EXPECT_EQ(c.GetNextID(), 4294967296);
    EXPECT_FALSE(c.IsModified());
  }
}

}  // namespace
}  // namespace yrn
