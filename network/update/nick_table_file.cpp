/*
 * Loads and saves the nickname table as a versioned attribute collection, with attribute "1" as
 * the rider id and "2" as the nickname. Loading fills a local table and replaces aTable only at
 * the end, so a missing, damaged or wrong-version file leaves aTable as it was.
 */
#include "network/update/nick_table_file.h"

#include <limits>
#include <system_error>

#include "network/update/nick_service.h"
#include "support/store/eav_simple.h"

namespace qtn {

bool qtnNickTableLoadFromFile(TqtnNickTable& aTable, const std::filesystem::path& aPath) {
  std::error_code lError;
  if (!std::filesystem::is_regular_file(aPath, lError)) return false;
  auto lCollection = yrn::TyrnEavCollectionSimple::Create();
  try {
    lCollection->LoadFromFile(aPath, 0);
  } catch (const std::exception&) {
    return false;  // damaged: kept as it is
  }
  if (lCollection->GetVersion() != qtnNickTableVersion) return false;
  TqtnNickTable lTable;
  const std::int32_t lCount = lCollection->Count();
  for (std::int32_t i = 0; i < lCount; ++i) {
    const yrn::IyrnEavEntityPtr lEntity = lCollection->GetEntity(i);
    const yrn::TyrnVariant lId = lEntity->GetAttribute("1");
    // Rows whose id is not an integer or lies outside 32-bit range are skipped; a missing or
    // unreadable nickname becomes empty.
    if (!lId.IsInteger()) continue;
    std::int64_t lValue = 0;
    try {
      lValue = lId.AsInt64();
    } catch (const std::exception&) {
      continue;
    }
    if (lValue < std::numeric_limits<std::int32_t>::min() || lValue > std::numeric_limits<std::int32_t>::max()) continue;
    std::string lNickname;
    try {
      lNickname = lEntity->GetAttributeDef("2", yrn::TyrnVariant(std::string())).AsText();
    } catch (const std::exception&) {
      lNickname.clear();
    }
    // Nicknames read back go through the same sanitising as those from service replies.
    lTable.push_back({static_cast<std::int32_t>(lValue), qtnSanitizeNickname(lNickname)});
  }
  aTable = std::move(lTable);
  return true;
}

void qtnNickTableSaveToFile(const TqtnNickTable& aTable, const std::filesystem::path& aPath) {
  auto lCollection = yrn::TyrnEavCollectionSimple::Create();
  lCollection->SetVersion(qtnNickTableVersion);
  for (const TqtnNickTableRec& lRow : aTable) {
    auto lEntity = yrn::TyrnEavEntitySimple::Create(lCollection->NewID());
    lEntity->SetAttribute("1", yrn::TyrnVariant(lRow.RiderId));
    // An empty nickname is not stored; loading reads its absence as the empty default.
    if (!lRow.Nickname.empty()) lEntity->SetAttribute("2", yrn::TyrnVariant(lRow.Nickname));
    lCollection->Add(lEntity);
  }
  lCollection->SaveToFile(aPath, 0);
}

}  // namespace qtn
