// Typed access to the attributes of one data-file entity: every reader gives
// a missing attribute its "missing" value and raises std::runtime_error when
// the stored value cannot be converted to the wanted kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/store/eav.h"

namespace qtn {

bool qtnHasAttribute(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey);

std::int64_t qtnReadInt64(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                          std::int64_t aMissing);
// Raises when the value does not fit 32 bits.
std::int32_t qtnReadInt32(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                          std::int32_t aMissing);
double qtnReadDouble(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                     double aMissing);
float qtnReadSingle(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, float aMissing);
bool qtnReadBool(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, bool aMissing);
double qtnReadDateTime(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                       double aMissing);
std::string qtnReadText(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                        std::string_view aMissing = {});

void qtnWriteInt(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, std::int64_t aValue);
// A single is written as a double.
void qtnWriteDouble(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, double aValue);
void qtnWriteBool(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey, bool aValue);
void qtnWriteDateTime(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                      double aValue);
// An empty text removes a present attribute and adds an empty text to an
// entity that lacks it (the store's rule).
void qtnWriteText(const yrn::IyrnEavEntityPtr& aEntity, std::string_view aKey,
                  std::string_view aValue);

}  // namespace qtn
