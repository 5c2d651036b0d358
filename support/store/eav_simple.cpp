/*
 * Implements the EAV interfaces over vectors. An entity keeps its attributes sorted by
 * yrnEavCompareNames and finds them by binary search. The collection keeps its entities in one
 * vector whose first fSortedCount entries are sorted by ID. Appends go to the unsorted tail, and
 * IndexOfID sorts and merges that tail before each lookup, so storage order changes after any
 * lookup. Loading decodes the whole stream into a TContent first and swaps it in under fLock only
 * afterwards, so a read that throws leaves the collection as it was.
 */
#include "support/store/eav_simple.h"

#include <algorithm>

#include "support/containers/list_range_error.h"
#include "support/io/cached_file_stream.h"
#include "support/io/io_error.h"
#include "support/io/safe_file.h"
#include "support/io/var_codec.h"

namespace yrn {

namespace {

constexpr const char* kInvalidID = "TyrnEavCollection: invalid entity ID";
constexpr const char* kIDExists = "TyrnEavCollection: ID exsists";
constexpr const char* kIDMissing = "TyrnEavCollection: ID does not exsist";

[[noreturn]] void RangeError() { throw EyrnListRange("TyrnList: range error"); }

// Uppercases ASCII letters only; other bytes, including those above 127, compare by value.
unsigned char Upper(unsigned char aChar) { return aChar >= 'a' && aChar <= 'z' ? aChar - 32 : aChar; }

bool IDLess(const IyrnEavEntityPtr& aLeft, const IyrnEavEntityPtr& aRight) {
  return aLeft->GetID() < aRight->GetID();
}

// The smallest records the reader can meet: an entity is two tagged
// variants (at least 2 bytes each), an attribute three.
constexpr std::int64_t kMinEntityBytes = 4;
constexpr std::int64_t kMinAttributeBytes = 6;

}  // namespace

// A case-insensitive byte order in which a proper prefix sorts first: 'ab' against 'ABC' gives -1,
// and 'Name' against 'NAME' gives 0. Letters compare as capitals, so '_' (0x5F) sorts after 'Z'
// (0x5A).
int yrnEavCompareNames(const std::string& aLeft, const std::string& aRight) {
  const std::size_t n = std::min(aLeft.size(), aRight.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char l = Upper(static_cast<unsigned char>(aLeft[i]));
    const unsigned char r = Upper(static_cast<unsigned char>(aRight[i]));
    if (l != r) return l < r ? -1 : 1;
  }
  return aLeft.size() == aRight.size() ? 0 : (aLeft.size() < aRight.size() ? -1 : 1);
}

// ---- TyrnEavEntitySimple ---------------------------------------------------

IyrnEavEntityPtr TyrnEavEntitySimple::Clone() const { return std::make_shared<TyrnEavEntitySimple>(*this); }

// Only another simple entity can be the target; copying onto itself returns before anything is
// touched.
void TyrnEavEntitySimple::CopyTo(IyrnEavEntity& aTarget) const {
  auto* target = dynamic_cast<TyrnEavEntitySimple*>(&aTarget);
  if (target == nullptr) throw EyrnEavSimpleException("Invalid class typecast");
  if (target == this) return;
  target->fID = fID;
  target->fAttributes = fAttributes;
}

const TyrnEavEntitySimple::TAttribute& TyrnEavEntitySimple::At(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= AttributeCount())
    throw EyrnListRange("List index out of bounds (" + std::to_string(aIndex) + ")");
  return fAttributes[static_cast<std::size_t>(aIndex)];
}

// Needs fAttributes sorted by yrnEavCompareNames. Returns the index on a hit, else -(insertion
// point) - 1. With names A and C, searching for B ends with lo = 1 and returns -2; an empty list
// returns -1.
std::int32_t TyrnEavEntitySimple::Search(const std::string& aName) const {
  std::size_t lo = 0, hi = fAttributes.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const int c = yrnEavCompareNames(fAttributes[mid].fName, aName);
    if (c == 0) return static_cast<std::int32_t>(mid);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return -static_cast<std::int32_t>(lo) - 1;
}

std::int32_t TyrnEavEntitySimple::IndexOfAttribute(const std::string& aName) const {
  const std::int32_t at = Search(aName);
  return at >= 0 ? at : -1;
}

void TyrnEavEntitySimple::DeleteAttribute(const std::string& aName) {
  const std::int32_t at = Search(aName);
  if (at >= 0) fAttributes.erase(fAttributes.begin() + at);
}

// At is called only for its range check, which throws before erase could go out of bounds.
void TyrnEavEntitySimple::DeleteAttributeAt(std::int32_t aIndex) {
  (void)At(aIndex);
  fAttributes.erase(fAttributes.begin() + aIndex);
}

TyrnVariant TyrnEavEntitySimple::GetAttribute(const std::string& aName) const {
  const std::int32_t at = Search(aName);
  return at >= 0 ? fAttributes[static_cast<std::size_t>(at)].fValue : TyrnVariant();
}

TyrnVariant TyrnEavEntitySimple::GetAttributeDef(const std::string& aName, const TyrnVariant& aDefault) const {
  const std::int32_t at = Search(aName);
  return at >= 0 ? fAttributes[static_cast<std::size_t>(at)].fValue : aDefault;
}

void TyrnEavEntitySimple::SetAttribute(const std::string& aName, const TyrnVariant& aValue) {
  const std::int32_t at = Search(aName);
  if (at < 0) {
    // -at - 1 undoes Search's coding, so at = -2 inserts at index 1 and the name order holds.
    fAttributes.insert(fAttributes.begin() + (-at - 1), TAttribute{aName, aValue});
  } else if (aValue.IsNullOrEmpty()) {
    fAttributes.erase(fAttributes.begin() + at);
  } else {
    fAttributes[static_cast<std::size_t>(at)].fValue = aValue;
  }
}

// Always false once the index is in range; the writer also stores false for simple entities.
bool TyrnEavEntitySimple::AttributeFlag(std::int32_t aIndex) const {
  (void)At(aIndex);
  return false;
}

// ---- lists -----------------------------------------------------------------

std::int64_t TyrnEavEntityIdListSimple::Get(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) RangeError();
  return fIDs[static_cast<std::size_t>(aIndex)];
}

void TyrnEavEntityIdListSimple::Delete(std::int32_t aIndex) {
  if (aIndex < 0 || aIndex >= Count()) RangeError();
  fIDs.erase(fIDs.begin() + aIndex);
}

IyrnEavEntityPtr TyrnEavEntityListSimple::Get(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) RangeError();
  return fEntities[static_cast<std::size_t>(aIndex)];
}

void TyrnEavEntityListSimple::Delete(std::int32_t aIndex) {
  if (aIndex < 0 || aIndex >= Count()) RangeError();
  fEntities.erase(fEntities.begin() + aIndex);
}

// ---- TyrnEavCollectionSimple -----------------------------------------------

void TyrnEavCollectionSimple::EnsureSorted() {
  // Only the tail added since the last sort is sorted, and it is then merged with the sorted
  // prefix: IDs 1 5 9 | 7 3 become 1 3 5 7 9. Stable sort and merge keep equal IDs, which
  // AddUnchecked can add, in insertion order.
  if (fSortedCount >= fEntities.size()) return;
  const auto middle = fEntities.begin() + static_cast<std::ptrdiff_t>(fSortedCount);
  std::stable_sort(middle, fEntities.end(), IDLess);
  std::inplace_merge(fEntities.begin(), middle, fEntities.end(), IDLess);
  fSortedCount = fEntities.size();
}

std::int32_t TyrnEavCollectionSimple::IndexOfID(std::int64_t aID) {
  EnsureSorted();
  // Binary search over the now fully sorted vector; -1 when no entity has the ID. Each caller
  // takes fLock first.
  std::int64_t lo = 0, hi = static_cast<std::int64_t>(fEntities.size()) - 1;
  while (lo <= hi) {
    const std::int64_t mid = (lo + hi) >> 1;
    const std::int64_t id = fEntities[static_cast<std::size_t>(mid)]->GetID();
    if (id < aID) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (id == aID) return static_cast<std::int32_t>(mid);
    }
  }
  return -1;
}

// Sorts a copy of the pointers by ID and rejects negative and repeated IDs before cloning, since
// AddUnchecked can store either kind. The entities are cloned one by one, and because the copy is
// built in ID order, its whole vector counts as sorted.
IyrnEavCollectionPtr TyrnEavCollectionSimple::Clone() {
  std::lock_guard guard(fLock);
  auto copy = std::make_shared<TyrnEavCollectionSimple>();
  std::vector<IyrnEavEntityPtr> byID = fEntities;
  std::stable_sort(byID.begin(), byID.end(), IDLess);
  for (std::size_t i = 0; i < byID.size(); ++i) {
    if (byID[i]->GetID() < 0) throw EyrnEavSimpleException(kInvalidID);
    if (i > 0 && byID[i]->GetID() == byID[i - 1]->GetID()) throw EyrnEavSimpleException(kIDExists);
  }
  copy->fEntities.reserve(byID.size());
  for (const auto& e : byID) copy->fEntities.push_back(e->Clone());
  copy->fSortedCount = copy->fEntities.size();
  copy->fVersion = fVersion;
  copy->fNextID = fNextID;
  copy->fModified = fModified;
  return copy;
}

// Clones are made under this collection's lock and installed between the target's Acquire and
// Release. The target's sorted count is reset because the source order may be partly unsorted; no
// ID checks are made here.
void TyrnEavCollectionSimple::CopyTo(IyrnEavCollection& aTarget) {
  if (&aTarget == this) return;
  auto* target = dynamic_cast<TyrnEavCollectionSimple*>(&aTarget);
  if (target == nullptr) throw EyrnEavSimpleException("Invalid class typecast");
  std::lock_guard guard(fLock);
  std::vector<IyrnEavEntityPtr> clones;
  clones.reserve(fEntities.size());
  for (const auto& e : fEntities) clones.push_back(e->Clone());
  target->Acquire();
  target->fEntities = std::move(clones);
  target->fSortedCount = 0;
  target->fVersion = fVersion;
  target->fNextID = fNextID;
  target->fModified = fModified;
  target->Release();
}

// Indexes storage order, which any ID lookup can rearrange by sorting.
IyrnEavEntityPtr TyrnEavCollectionSimple::GetEntity(std::int32_t aIndex) {
  std::lock_guard guard(fLock);
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= fEntities.size()) RangeError();
  return fEntities[static_cast<std::size_t>(aIndex)];
}

std::int32_t TyrnEavCollectionSimple::Count() {
  std::lock_guard guard(fLock);
  return static_cast<std::int32_t>(fEntities.size());
}

bool TyrnEavCollectionSimple::IsModified() {
  std::lock_guard guard(fLock);
  return fModified;
}

void TyrnEavCollectionSimple::SetModified(bool aModified) {
  std::lock_guard guard(fLock);
  fModified = aModified;
}

std::int32_t TyrnEavCollectionSimple::GetVersion() {
  std::lock_guard guard(fLock);
  return fVersion;
}

void TyrnEavCollectionSimple::SetVersion(std::int32_t aVersion) {
  std::lock_guard guard(fLock);
  fVersion = aVersion;
}

std::int64_t TyrnEavCollectionSimple::GetNextID() {
  std::lock_guard guard(fLock);
  return fNextID;
}

std::int64_t TyrnEavCollectionSimple::NewID() {
  std::lock_guard guard(fLock);
  // Pre-increment: with fNextID at 0, the first ID handed out is 1. Whether an entity already uses
  // the ID is not checked.
  return ++fNextID;
}

// The null check comes before locking. A new entity joins the unsorted tail, and the duplicate
// lookup sorts the earlier tail first.
void TyrnEavCollectionSimple::Add(IyrnEavEntityPtr aEntity) {
  if (!aEntity) throw EyrnEavSimpleException(kInvalidID);
  std::lock_guard guard(fLock);
  if (aEntity->GetID() < 0) throw EyrnEavSimpleException(kInvalidID);
  if (IndexOfID(aEntity->GetID()) >= 0) throw EyrnEavSimpleException(kIDExists);
  fEntities.push_back(std::move(aEntity));
  fModified = true;
}

// No ID checks: negative and repeated IDs are stored as given, and only Clone rejects them later.
void TyrnEavCollectionSimple::AddUnchecked(IyrnEavEntityPtr aEntity) {
  if (!aEntity) throw EyrnEavSimpleException(kInvalidID);
  std::lock_guard guard(fLock);
  fEntities.push_back(std::move(aEntity));
  fModified = true;
}

void TyrnEavCollectionSimple::AddOrReplace(IyrnEavEntityPtr aEntity) {
  if (!aEntity) throw EyrnEavSimpleException(kInvalidID);
  std::lock_guard guard(fLock);
  if (aEntity->GetID() < 0) throw EyrnEavSimpleException(kInvalidID);
  const std::int32_t at = IndexOfID(aEntity->GetID());
  if (at >= 0) {
    // The replacement has the same ID, so the slot keeps its place in the sorted order.
    fEntities[static_cast<std::size_t>(at)] = std::move(aEntity);
  } else {
    fEntities.push_back(std::move(aEntity));
    fModified = true;
  }
}

void TyrnEavCollectionSimple::Update(IyrnEavEntityPtr aEntity) {
  if (!aEntity) throw EyrnEavSimpleException(kIDMissing);
  std::lock_guard guard(fLock);
  const std::int32_t at = IndexOfID(aEntity->GetID());
  if (at < 0) throw EyrnEavSimpleException(kIDMissing);
  // An equal ID keeps the slot's place in the sorted order.
  fEntities[static_cast<std::size_t>(at)] = std::move(aEntity);
  fModified = true;
}

void TyrnEavCollectionSimple::Delete(std::int64_t aID) {
  std::lock_guard guard(fLock);
  const std::int32_t at = IndexOfID(aID);
  // An absent ID does nothing and leaves fModified as it was.
  if (at < 0) return;
  fEntities.erase(fEntities.begin() + at);
  // IndexOfID sorted the whole vector, and erasing one entry keeps it sorted.
  fSortedCount = fEntities.size();
  fModified = true;
}

void TyrnEavCollectionSimple::DeleteList(const IyrnEavEntityIdList& aIDs) {
  std::lock_guard guard(fLock);
  // IDs that are not in the collection are skipped, since Delete ignores them.
  for (std::int32_t i = 0; i < aIDs.Count(); ++i) Delete(aIDs.Get(i));
}

void TyrnEavCollectionSimple::Clear() {
  std::lock_guard guard(fLock);
  // Version and next ID stay, so later NewID calls continue past the cleared IDs.
  fEntities.clear();
  fSortedCount = 0;
}

IyrnEavEntityPtr TyrnEavCollectionSimple::Get(std::int64_t aID) {
  std::lock_guard guard(fLock);
  const std::int32_t at = IndexOfID(aID);
  if (at < 0) throw EyrnEavSimpleException(kIDMissing);
  return fEntities[static_cast<std::size_t>(at)];
}

IyrnEavEntityPtr TyrnEavCollectionSimple::TryGet(std::int64_t aID) {
  std::lock_guard guard(fLock);
  const std::int32_t at = IndexOfID(aID);
  return at < 0 ? nullptr : fEntities[static_cast<std::size_t>(at)];
}

// Visits entities in storage order and calls the predicate while fLock is held; an entity answered
// 2 is taken before the walk stops.
template <typename TFn>
void TyrnEavCollectionSimple::Walk(const TyrnEavPredicate& aPredicate, TFn aTake) {
  std::lock_guard guard(fLock);
  for (const auto& e : fEntities) {
    const int answer = aPredicate(e);
    if (answer == 1 || answer == 2) aTake(e);
    if (answer == 2) break;
  }
}

IyrnEavEntityIdListPtr TyrnEavCollectionSimple::SelectIDs(const TyrnEavPredicate& aPredicate) {
  auto list = std::make_shared<TyrnEavEntityIdListSimple>();
  Walk(aPredicate, [&](const IyrnEavEntityPtr& e) { list->Add(e->GetID()); });
  return list;
}

IyrnEavEntityListPtr TyrnEavCollectionSimple::SelectEntities(const TyrnEavPredicate& aPredicate) {
  auto list = std::make_shared<TyrnEavEntityListSimple>();
  Walk(aPredicate, [&](const IyrnEavEntityPtr& e) { list->Add(e); });
  return list;
}

template <typename TFn>
void TyrnEavCollectionSimple::Match(const std::vector<TyrnVariant>& aPairs, TFn aTake) {
  std::vector<std::pair<std::string, const TyrnVariant*>> pairs;
  // Names come from the even elements through AsText. The test k + 1 < size drops an odd last
  // element, so three elements make one pair. The pairs are built before locking.
  for (std::size_t k = 0; k + 1 < aPairs.size(); k += 2) pairs.emplace_back(aPairs[k].AsText(), &aPairs[k + 1]);
  std::lock_guard guard(fLock);
  for (const auto& e : fEntities) {
    bool all = true;
    for (const auto& [name, value] : pairs) {
      const TyrnVariant attr = e->GetAttribute(name);
      // A missing or empty attribute never matches, whatever the wanted value; with no pairs,
      // every entity is taken.
      if (attr.IsNullOrEmpty() || !yrnVarMatches(attr, *value)) {
        all = false;
        break;
      }
    }
    if (all) aTake(e);
  }
}

IyrnEavEntityIdListPtr TyrnEavCollectionSimple::FindIDs(const std::vector<TyrnVariant>& aPairs) {
  auto list = std::make_shared<TyrnEavEntityIdListSimple>();
  Match(aPairs, [&](const IyrnEavEntityPtr& e) { list->Add(e->GetID()); });
  return list;
}

IyrnEavEntityListPtr TyrnEavCollectionSimple::FindEntities(const std::vector<TyrnVariant>& aPairs) {
  auto list = std::make_shared<TyrnEavEntityListSimple>();
  Match(aPairs, [&](const IyrnEavEntityPtr& e) { list->Add(e); });
  return list;
}

IyrnEavEntityIdListPtr TyrnEavCollectionSimple::FindIDsLocked(const std::vector<TyrnVariant>& aPairs) {
  return FindIDs(aPairs);
}

// ---- file format -------------------------------------------------------------

void TyrnEavCollectionSimple::WriteContent(TyrnStream& aStream) {
  // The header is the version, the next ID and the entity count as 64-bit variants. Each entity
  // follows in storage order: its ID, its attribute count and one (name, value, flag) triple per
  // attribute.
  yrnVarToStream(aStream, TyrnVariant(static_cast<std::int64_t>(fVersion)));
  yrnVarToStream(aStream, TyrnVariant(fNextID));
  yrnVarToStream(aStream, TyrnVariant(static_cast<std::int64_t>(fEntities.size())));
  const TyrnVariant flag(false);
  for (const auto& e : fEntities) {
    yrnVarToStream(aStream, TyrnVariant(e->GetID()));
    // Simple entities are read directly through Attributes(); other entities are read through the
    // interface, with their own flags.
    if (const auto* simple = dynamic_cast<const TyrnEavEntitySimple*>(e.get())) {
      yrnVarToStream(aStream, TyrnVariant(static_cast<std::int64_t>(simple->Attributes().size())));
      for (const auto& a : simple->Attributes()) {
        yrnVarToStream(aStream, TyrnVariant(std::string_view(a.fName)));
        yrnVarToStream(aStream, a.fValue);
        yrnVarToStream(aStream, flag);
      }
    } else {
      const std::int32_t count = e->AttributeCount();
      yrnVarToStream(aStream, TyrnVariant(static_cast<std::int64_t>(count)));
      for (std::int32_t i = 0; i < count; ++i) {
        yrnVarToStream(aStream, TyrnVariant(e->AttributeName(i)));
        yrnVarToStream(aStream, e->AttributeValue(i));
        yrnVarToStream(aStream, TyrnVariant(e->AttributeFlag(i)));
      }
    }
  }
}

TyrnEavCollectionSimple::TContent TyrnEavCollectionSimple::ReadContent(TyrnStream& aStream) {
  TContent content;
  try {
    content.fVersion = yrnVarFromStream(aStream).AsInt32();
    content.fNextID = yrnVarFromStream(aStream).AsInt64();
    const std::int32_t count = yrnVarFromStream(aStream).AsInt32();
    // Each entity needs at least kMinEntityBytes, so a count above Remaining / 4 cannot fit: with
    // 100 bytes left, at most 25 entities pass. The check comes before reserve, so a damaged count
    // cannot cause a huge allocation; a negative count reads no entities.
    if (count > 0 && count > aStream.Remaining() / kMinEntityBytes)
      throw EyrnIo("TyrnEavCollection.LoadFromStream: entity count beyond the end of the data");
    content.fEntities.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) {
      auto entity = std::make_shared<TyrnEavEntitySimple>(yrnVarFromStream(aStream).AsInt64());
      const std::int32_t attributes = yrnVarFromStream(aStream).AsInt32();
      // The same bound for attributes, which take at least 6 bytes each.
      if (attributes > 0 && attributes > aStream.Remaining() / kMinAttributeBytes)
        throw EyrnIo("TyrnEavCollection.LoadFromStream: attribute count beyond the end of the data");
      if (attributes > 0) entity->ReserveAttributes(static_cast<std::size_t>(attributes));
      for (std::int32_t k = 0; k < attributes; ++k) {
        const std::string name = yrnVarFromStream(aStream).AsText();
        const TyrnVariant value = yrnVarFromStream(aStream);
        (void)yrnVarFromStream(aStream);  // the flag, dropped
        // SetAttribute keeps the names sorted. A repeated name replaces the earlier value, or
        // removes it when the later value is null or empty.
        entity->SetAttribute(name, value);
      }
      content.fEntities.push_back(std::move(entity));
    }
  } catch (const EyrnVariantError& e) {
    // Variant decoding errors become EyrnIo, the error that both load paths raise.
    throw EyrnIo(std::string("TyrnEavCollection.LoadFromStream: ") + e.what());
  }
  return content;
}

void TyrnEavCollectionSimple::SaveToStream(TyrnStream& aStream, std::int32_t aFormat) {
  std::lock_guard guard(fLock);
  // Any other format writes nothing, yet the collection is still marked unmodified.
  if (aFormat == 0) WriteContent(aStream);
  fModified = false;
}

void TyrnEavCollectionSimple::LoadFromStream(TyrnStream& aStream, std::int32_t aFormat) {
  TContent content;
  // Decoding runs before the lock is taken. Any other format hands TakeContent an empty content,
  // which empties the collection but keeps the version and next ID. Bytes after the last entity
  // are not checked here.
  if (aFormat == 0) content = ReadContent(aStream);
  TakeContent(std::move(content), aFormat);
}

void TyrnEavCollectionSimple::TakeContent(TContent&& aContent, std::int32_t aFormat) {
  std::lock_guard guard(fLock);
  if (aFormat == 0) {
    fVersion = aContent.fVersion;
    fNextID = aContent.fNextID;
  }
  fEntities = std::move(aContent.fEntities);
  // The loaded order comes from the stream, so none of it counts as sorted.
  fSortedCount = 0;
  fModified = false;
}

void TyrnEavCollectionSimple::SaveToFile(const std::filesystem::path& aFileName, std::int32_t aFormat,
                                         std::optional<std::uint32_t> aMode) {
  std::lock_guard guard(fLock);
  // The collection stays locked while the file is written; if yrnSafeReplaceFile throws, fModified
  // stays as it was.
  yrnSafeReplaceFile(
      aFileName,
      [&](TyrnStream& aStream) {
        if (aFormat == 0) WriteContent(aStream);
      },
      yrnEavFileWriteBuffer, aMode);
  fModified = false;
}

void TyrnEavCollectionSimple::LoadFromFile(const std::filesystem::path& aFileName, std::int32_t aFormat) {
  yrnRemoveLeftoverTempFiles(aFileName);  // of saves a kill interrupted
  TyrnReadOnlyCachedFileStream stream(aFileName);
  TContent content;
  if (aFormat == 0) {
    content = ReadContent(stream);
    // The entities make up the file exactly: bytes after the last one mean
    // the entity count was damaged, and the file is not what was saved.
    if (stream.Remaining() != 0)
      throw EyrnIo("TyrnEavCollection.LoadFromFile: " + std::to_string(stream.Remaining()) +
                   " bytes after the last entity");
  }
  TakeContent(std::move(content), aFormat);
}

// Steps run on a clone, each into a fresh empty collection that the transformer fills. The result
// is copied back only after the last step, so a step that throws or fails to raise the version
// leaves this collection unchanged. Going from version 2 to target 4 runs the steps from 2 and
// from 3. A target at or below the current version does nothing. step is 64-bit, so step + 1
// cannot overflow at the 32-bit maximum.
void TyrnEavCollectionSimple::Upgrade(TyrnEavCollectionTransformer& aTransformer, std::int32_t aTargetVersion) {
  std::lock_guard guard(fLock);
  const std::int32_t start = fVersion;
  if (aTargetVersion <= start) return;
  // Clone also rejects negative and repeated IDs before any step runs.
  IyrnEavCollectionPtr current = Clone();
  for (std::int64_t step = start; step < aTargetVersion; ++step) {
    auto next = std::make_shared<TyrnEavCollectionSimple>();
    aTransformer.Transform(*current, *next);
    if (next->GetVersion() != step + 1)
      throw EyrnEavSimpleException("TyrnEavCollection.Upgrade: the step from version " + std::to_string(step) +
                                   " did not raise the version");
    current = next;
  }
  current->CopyTo(*this);
}

}  // namespace yrn
