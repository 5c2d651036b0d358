/*
 * Implements the typed attribute readers and writers declared in the header on top of the entity's
 * variant values. Each reader fetches the attribute once, returns the caller's missing value when
 * the variant is unassigned, and otherwise converts through the variant's As* methods, so a
 * conversion failure surfaces from the variant. Each writer wraps the value in a variant of the
 * matching kind and sets it under the key. Keys arrive as string_view and are copied into
 * std::string because the entity interface takes strings.
 */
#include "ridedata/model/entity_access.h"

#include <limits>

#include "support/io/variant.h"

namespace qtn {

namespace {

// An absent key comes back as an unassigned variant, which is the one case every reader below
// tests before converting.
yrn::TyrnVariant Get(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey) {
  return aEntity->GetAttribute(std::string(aKey));
}

}  // namespace

bool qtnHasAttribute(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey) {
  // IndexOfAttribute gives a negative index for a key the entity lacks, so presence is an index of
  // zero or more.
  return aEntity->IndexOfAttribute(std::string(aKey)) >= 0;
}

std::int64_t qtnReadInt64(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                          std::int64_t aMissing) {
  const yrn::TyrnVariant value = Get(aEntity, aKey);
  return value.IsUnassigned() ? aMissing : value.AsInt64();
}

std::int32_t qtnReadInt32(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                          std::int32_t aMissing) {
  const yrn::TyrnVariant value = Get(aEntity, aKey);
  return value.IsUnassigned() ? aMissing : value.AsInt32();
}

double qtnReadDouble(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                     double aMissing) {
  const yrn::TyrnVariant value = Get(aEntity, aKey);
  return value.IsUnassigned() ? aMissing : value.AsDouble();
}

float qtnReadSingle(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, float aMissing) {
  const yrn::TyrnVariant value = Get(aEntity, aKey);
  // Read through AsDouble and narrowed, matching the rule that singles are written as doubles; a
  // stored 72.5 reads back as 72.5f.
  return value.IsUnassigned() ? aMissing : static_cast<float>(value.AsDouble());
}

bool qtnReadBool(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, bool aMissing) {
  const yrn::TyrnVariant value = Get(aEntity, aKey);
  return value.IsUnassigned() ? aMissing : value.AsBoolean();
}

double qtnReadDateTime(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                       double aMissing) {
  // Read as a plain double; the date-time tag set by qtnWriteDateTime is not checked here.
  return qtnReadDouble(aEntity, aKey, aMissing);
}

std::string qtnReadText(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                        std::string_view aMissing) {
  const yrn::TyrnVariant value = Get(aEntity, aKey);
  return value.IsUnassigned() ? std::string(aMissing) : value.AsText();
}

void qtnWriteInt(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                 std::int64_t aValue) {
  // Every integer is stored as a 64-bit variant; narrowing back to 32 bits, with its range check,
  // happens only in qtnReadInt32.
  aEntity->SetAttribute(std::string(aKey), yrn::TyrnVariant(aValue));
}

void qtnWriteDouble(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, double aValue) {
  aEntity->SetAttribute(std::string(aKey), yrn::TyrnVariant(aValue));
}

void qtnWriteBool(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, bool aValue) {
  aEntity->SetAttribute(std::string(aKey), yrn::TyrnVariant(aValue));
}

void qtnWriteDateTime(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                      double aValue) {
  // Tagged as a date-time variant rather than a plain double, although readers take either through
  // AsDouble.
  aEntity->SetAttribute(std::string(aKey), yrn::TyrnVariant::DateTime(aValue));
}

void qtnWriteText(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                  std::string_view aValue) {
  aEntity->SetAttribute(std::string(aKey), yrn::TyrnVariant(aValue));
}

}  // namespace qtn
