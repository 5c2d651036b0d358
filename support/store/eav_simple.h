// The in-memory EAV store: entities with sorted, case-insensitive attribute
// names, and a collection guarded by one recursive lock.
#pragma once

#include <mutex>

#include "support/store/eav.h"

namespace yrn {

// Orders attribute names: byte by byte after ASCII upper-casing, so "1" <
// "10" < "100" < "2" and "Login" names the same attribute as "LOGIN".
int yrnEavCompareNames(const std::string& aLeft, const std::string& aRight);

class TyrnEavEntitySimple final : public IyrnEavEntity {
 public:
  struct TAttribute {
    std::string fName;
    TyrnVariant fValue;
  };

  TyrnEavEntitySimple() = default;
  explicit TyrnEavEntitySimple(std::int64_t aID) : fID(aID) {}
  static std::shared_ptr<TyrnEavEntitySimple> Create(std::int64_t aID = 0) {
    return std::make_shared<TyrnEavEntitySimple>(aID);
  }

  IyrnEavEntityPtr Clone() const override;
  void CopyTo(IyrnEavEntity& aTarget) const override;
  void DeleteAttribute(const std::string& aName) override;
  void DeleteAttributeAt(std::int32_t aIndex) override;
  void ClearAttributes() override { fAttributes.clear(); }
  std::int64_t GetID() const override { return fID; }
  void SetID(std::int64_t aID) override { fID = aID; }
  std::string GetIDText() const override { return std::to_string(fID); }
  TyrnVariant GetAttribute(const std::string& aName) const override;
  void SetAttribute(const std::string& aName, const TyrnVariant& aValue) override;
  std::int32_t AttributeCount() const override { return static_cast<std::int32_t>(fAttributes.size()); }
  std::string AttributeName(std::int32_t aIndex) const override { return At(aIndex).fName; }
  std::int32_t IndexOfAttribute(const std::string& aName) const override;
  TyrnVariant AttributeValue(std::int32_t aIndex) const override { return At(aIndex).fValue; }
  bool AttributeFlag(std::int32_t aIndex) const override;
  TyrnVariant GetAttributeDef(const std::string& aName, const TyrnVariant& aDefault) const override;

  void ReserveAttributes(std::size_t aCount) { fAttributes.reserve(aCount); }
  // The attributes in name order.
  const std::vector<TAttribute>& Attributes() const { return fAttributes; }

 private:
  const TAttribute& At(std::int32_t aIndex) const;
  // Index of the name, or -(insertion point) - 1.
  std::int32_t Search(const std::string& aName) const;

  std::int64_t fID = 0;
  std::vector<TAttribute> fAttributes;
};

class TyrnEavEntityIdListSimple final : public IyrnEavEntityIdList {
 public:
  std::int32_t Count() const override { return static_cast<std::int32_t>(fIDs.size()); }
  std::int64_t Get(std::int32_t aIndex) const override;
  void Add(std::int64_t aID) override { fIDs.push_back(aID); }
  void Delete(std::int32_t aIndex) override;

 private:
  std::vector<std::int64_t> fIDs;
};

class TyrnEavEntityListSimple final : public IyrnEavEntityList {
 public:
  std::int32_t Count() const override { return static_cast<std::int32_t>(fEntities.size()); }
  IyrnEavEntityPtr Get(std::int32_t aIndex) const override;
  void Add(IyrnEavEntityPtr aEntity) override { fEntities.push_back(std::move(aEntity)); }
  void Delete(std::int32_t aIndex) override;

 private:
  std::vector<IyrnEavEntityPtr> fEntities;
};

// Buffer of the cached writer that saves a collection file.
constexpr std::int32_t yrnEavFileWriteBuffer = 65280;
// The next-ID counter of a new collection: the first issued ID is 2^32.
constexpr std::int64_t yrnEavFirstNextID = 4294967295;

class TyrnEavCollectionSimple final : public IyrnEavCollection {
 public:
  TyrnEavCollectionSimple() = default;
  static std::shared_ptr<TyrnEavCollectionSimple> Create() { return std::make_shared<TyrnEavCollectionSimple>(); }

  IyrnEavCollectionPtr Clone() override;
  void CopyTo(IyrnEavCollection& aTarget) override;
  bool IsReady() const override { return true; }
  IyrnEavEntityPtr GetEntity(std::int32_t aIndex) override;
  std::int32_t Count() override;
  bool IsModified() override;
  void SetModified(bool aModified) override;
  std::int32_t GetVersion() override;
  void SetVersion(std::int32_t aVersion) override;
  std::int64_t NewID() override;
  void Add(IyrnEavEntityPtr aEntity) override;
  void AddUnchecked(IyrnEavEntityPtr aEntity) override;
  void AddOrReplace(IyrnEavEntityPtr aEntity) override;
  void Update(IyrnEavEntityPtr aEntity) override;
  void Delete(std::int64_t aID) override;
  void DeleteList(const IyrnEavEntityIdList& aIDs) override;
  void Clear() override;
  IyrnEavEntityPtr Get(std::int64_t aID) override;
  IyrnEavEntityPtr TryGet(std::int64_t aID) override;
  IyrnEavEntityIdListPtr SelectIDs(const TyrnEavPredicate& aPredicate) override;
  IyrnEavEntityListPtr SelectEntities(const TyrnEavPredicate& aPredicate) override;
  IyrnEavEntityIdListPtr FindIDs(const std::vector<TyrnVariant>& aPairs) override;
  IyrnEavEntityListPtr FindEntities(const std::vector<TyrnVariant>& aPairs) override;
  IyrnEavEntityIdListPtr FindIDsLocked(const std::vector<TyrnVariant>& aPairs) override;
  // Format 0 writes the EAV data file, format 1 nothing; clears modified.
  void SaveToStream(TyrnStream& aStream, std::int32_t aFormat) override;
  // Reads into a new content and takes it over only when the whole file
  // was read; on any error the collection stays as it was.
  void LoadFromStream(TyrnStream& aStream, std::int32_t aFormat) override;
  // Replaces the file safely (temporary file, sync, rename); modified is
  // cleared only once the new file is in place.
  void SaveToFile(const std::filesystem::path& aFileName, std::int32_t aFormat,
                  std::optional<std::uint32_t> aMode = std::nullopt) override;
  // As LoadFromStream; the file must end with its last entity (bytes after
  // it raise EyrnIo and leave the collection as it was).
  void LoadFromFile(const std::filesystem::path& aFileName, std::int32_t aFormat) override;
  void Lock() override { fLock.lock(); }
  void Unlock() override { fLock.unlock(); }
  void Acquire() override { fLock.lock(); }
  void Release() override { fLock.unlock(); }
  // Runs (target - version) steps on copies; takes the result over only
  // when every step raised the version by one, else raises
  // EyrnEavSimpleException and keeps the content.
  void Upgrade(TyrnEavCollectionTransformer& aTransformer, std::int32_t aTargetVersion) override;

  std::int64_t GetNextID();

 private:
  struct TContent {
    std::vector<IyrnEavEntityPtr> fEntities;
    std::int32_t fVersion = 0;
    std::int64_t fNextID = yrnEavFirstNextID;
  };

  void EnsureSorted();
  // Index of the entity with aID, or -1 (sorts first when needed).
  std::int32_t IndexOfID(std::int64_t aID);
  template <typename TFn>
  void Walk(const TyrnEavPredicate& aPredicate, TFn aTake);
  template <typename TFn>
  void Match(const std::vector<TyrnVariant>& aPairs, TFn aTake);
  void WriteContent(TyrnStream& aStream);
  static TContent ReadContent(TyrnStream& aStream);
  void TakeContent(TContent&& aContent, std::int32_t aFormat);

  std::recursive_mutex fLock;
  std::vector<IyrnEavEntityPtr> fEntities;
  std::size_t fSortedCount = 0;  // entities [0, fSortedCount) are in ID order
  std::int32_t fVersion = 0;
  std::int64_t fNextID = yrnEavFirstNextID;
  bool fModified = false;
};

}  // namespace yrn
