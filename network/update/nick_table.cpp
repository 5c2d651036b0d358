/*
 * Finds a rider's nickname by linear scan; the first matching row wins.
 */
#include "network/update/nick_table.h"

namespace qtn {

std::string qtnNickOfRider(const TqtnNickTable& aTable, std::int64_t aRiderId) {
  for (const auto& lRow : aTable) {
    if (lRow.RiderId == aRiderId) return lRow.Nickname;
  }
  return {};
}

}  // namespace qtn
