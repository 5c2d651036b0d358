// The race network's nicknames: rider id and nickname, as the nickname
// service delivers them and the peer state applies them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtn {

struct TqtnNickTableRec {
  std::int32_t RiderId = 0;
  std::string Nickname;  // UTF-8
};

using TqtnNickTable = std::vector<TqtnNickTableRec>;

}  // namespace qtn
