// The EAV store: entities with a 64-bit ID and named variant attributes,
// kept in a collection that is saved to and loaded from one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/io/stream.h"
#include "support/io/variant.h"

namespace yrn {

// Errors of a collection ("TyrnEavCollection: ID exsists", ...).
class EyrnEavSimpleException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IyrnEavEntity;
class IyrnEavCollection;
using IyrnEavEntityPtr = std::shared_ptr<IyrnEavEntity>;
using IyrnEavCollectionPtr = std::shared_ptr<IyrnEavCollection>;

class IyrnEavEntity {
 public:
  virtual ~IyrnEavEntity() = default;
  virtual IyrnEavEntityPtr Clone() const = 0;
  // Sets the target's ID and replaces all its attributes with copies of
  // this entity's. A target of another implementation raises.
  virtual void CopyTo(IyrnEavEntity& aTarget) const = 0;
  virtual void DeleteAttribute(const std::string& aName) = 0;
  virtual void DeleteAttributeAt(std::int32_t aIndex) = 0;
  virtual void ClearAttributes() = 0;
  virtual std::int64_t GetID() const = 0;
  // Only before the entity is added to a collection.
  virtual void SetID(std::int64_t aID) = 0;
  virtual std::string GetIDText() const = 0;
  // Unassigned when the name is missing.
  virtual TyrnVariant GetAttribute(const std::string& aName) const = 0;
  // Missing name: adds it (whatever the value). Present name: a null or
  // empty value removes it, any other replaces it.
  virtual void SetAttribute(const std::string& aName, const TyrnVariant& aValue) = 0;
  virtual std::int32_t AttributeCount() const = 0;
  virtual std::string AttributeName(std::int32_t aIndex) const = 0;
  virtual std::int32_t IndexOfAttribute(const std::string& aName) const = 0;
  virtual TyrnVariant AttributeValue(std::int32_t aIndex) const = 0;
  virtual bool AttributeFlag(std::int32_t aIndex) const = 0;
  virtual TyrnVariant GetAttributeDef(const std::string& aName, const TyrnVariant& aDefault) const = 0;
};

class IyrnEavEntityIdList {
 public:
  virtual ~IyrnEavEntityIdList() = default;
  virtual std::int32_t Count() const = 0;
  virtual std::int64_t Get(std::int32_t aIndex) const = 0;
  virtual void Add(std::int64_t aID) = 0;
  virtual void Delete(std::int32_t aIndex) = 0;
};

class IyrnEavEntityList {
 public:
  virtual ~IyrnEavEntityList() = default;
  virtual std::int32_t Count() const = 0;
  virtual IyrnEavEntityPtr Get(std::int32_t aIndex) const = 0;
  virtual void Add(IyrnEavEntityPtr aEntity) = 0;
  virtual void Delete(std::int32_t aIndex) = 0;
};

using IyrnEavEntityIdListPtr = std::shared_ptr<IyrnEavEntityIdList>;
using IyrnEavEntityListPtr = std::shared_ptr<IyrnEavEntityList>;

// Answers 0 (skip), 1 (take) or 2 (take and stop); any other answer skips.
using TyrnEavPredicate = std::function<int(const IyrnEavEntityPtr&)>;

// One upgrade step: fills the empty target from the source and sets the
// target's version to the source's version + 1.
class TyrnEavCollectionTransformer {
 public:
  virtual ~TyrnEavCollectionTransformer() = default;
  virtual void Transform(IyrnEavCollection& aSource, IyrnEavCollection& aTarget) = 0;
};

class IyrnEavCollection {
 public:
  virtual ~IyrnEavCollection() = default;
  virtual IyrnEavCollectionPtr Clone() = 0;
  virtual void CopyTo(IyrnEavCollection& aTarget) = 0;
  virtual bool IsReady() const = 0;
  // Out of range: EyrnListRange "TyrnList: range error".
  virtual IyrnEavEntityPtr GetEntity(std::int32_t aIndex) = 0;
  virtual std::int32_t Count() = 0;
  virtual bool IsModified() = 0;
  virtual void SetModified(bool aModified) = 0;
  virtual std::int32_t GetVersion() = 0;
  virtual void SetVersion(std::int32_t aVersion) = 0;
  virtual std::int64_t NewID() = 0;
  virtual void Add(IyrnEavEntityPtr aEntity) = 0;
  virtual void AddUnchecked(IyrnEavEntityPtr aEntity) = 0;
  virtual void AddOrReplace(IyrnEavEntityPtr aEntity) = 0;
  virtual void Update(IyrnEavEntityPtr aEntity) = 0;
  virtual void Delete(std::int64_t aID) = 0;
  virtual void DeleteList(const IyrnEavEntityIdList& aIDs) = 0;
  virtual void Clear() = 0;
  virtual IyrnEavEntityPtr Get(std::int64_t aID) = 0;
  virtual IyrnEavEntityPtr TryGet(std::int64_t aID) = 0;
  virtual IyrnEavEntityIdListPtr SelectIDs(const TyrnEavPredicate& aPredicate) = 0;
  virtual IyrnEavEntityListPtr SelectEntities(const TyrnEavPredicate& aPredicate) = 0;
  // aPairs: (name, value) pairs; an odd last element takes no part.
  virtual IyrnEavEntityIdListPtr FindIDs(const std::vector<TyrnVariant>& aPairs) = 0;
  virtual IyrnEavEntityListPtr FindEntities(const std::vector<TyrnVariant>& aPairs) = 0;
  virtual IyrnEavEntityIdListPtr FindIDsLocked(const std::vector<TyrnVariant>& aPairs) = 0;
  // Format 0: the EAV data file; format 1: nothing.
  virtual void SaveToStream(TyrnStream& aStream, std::int32_t aFormat) = 0;
  virtual void LoadFromStream(TyrnStream& aStream, std::int32_t aFormat) = 0;
  // aMode: the saved file's permissions (yrnSafeReplaceFile's; by default
  // the replaced file's, 0644 for a new one).
  virtual void SaveToFile(const std::filesystem::path& aFileName, std::int32_t aFormat,
                          std::optional<std::uint32_t> aMode = std::nullopt) = 0;
  virtual void LoadFromFile(const std::filesystem::path& aFileName, std::int32_t aFormat) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void Acquire() = 0;
  virtual void Release() = 0;
  virtual void Upgrade(TyrnEavCollectionTransformer& aTransformer, std::int32_t aTargetVersion) = 0;
};

}  // namespace yrn
