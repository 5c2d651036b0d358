// The nickname table the update session receives from the maker's service,
// and the update session's progress codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtn {

// One row: a rider id and the rider's nickname.
struct TqtnNickTableRec {
  std::int64_t RiderId = 0;
  std::string Nickname;

  friend bool operator==(const TqtnNickTableRec&, const TqtnNickTableRec&) = default;
};

using TqtnNickTable = std::vector<TqtnNickTableRec>;

// Progress, results and failures of update checks, downloads and nickname
// requests, as one byte; the update session gives the values their meaning.
using TqtnUpdateSessionState = std::uint8_t;

// The nickname of aRiderId in aTable, or an empty text.
std::string qtnNickOfRider(const TqtnNickTable& aTable, std::int64_t aRiderId);

}  // namespace qtn
