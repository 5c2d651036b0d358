// The nickname service's replies: the JSON object inside a reply, the
// nickname list and the account replies read with every field's type
// checked, and the rule that makes a nickname from outside safe to draw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ridedata/race/nick_table.h"

namespace qtn {

// Longest nickname kept, in UTF-8 bytes.
inline constexpr std::size_t qtnNicknameMaxBytes = 32;

// A nickname safe to draw and show: invalid UTF-8 replaced by U+FFFD,
// control characters (C0, DEL, C1) and bidirectional controls (U+061C,
// U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) removed, then cut to at
// most 32 bytes at a character boundary.
std::string qtnSanitizeNickname(std::string_view aText);

// The JSON value of a reply: the object that follows the marker "response
// JSON: {" up to its matching closing brace (braces inside JSON strings do
// not count), or the whole text when the marker is missing. None when the
// object does not close or the text is no JSON.
std::optional<nlohmann::json> qtnExtractReplyJson(std::string_view aReply);

// A plain value read as an integer: a JSON integer, or a text holding a
// whole decimal number ("17"). False for anything else.
bool qtnJsonToInteger(const nlohmann::json& aValue, std::int64_t& aOut);
// A plain value read as text: a JSON string, or the decimal text of an
// integer. False for anything else.
bool qtnJsonToText(const nlohmann::json& aValue, std::string& aOut);

// The nickname list from a reply's JSON. False when the reply has the wrong
// shape ("result" without "error_code", "message" and an array "list"): the
// list step then ends. Elements without both fields, with a field of the
// wrong type or an id outside 0..2^31-1 are dropped; nicknames are
// sanitised.
bool qtnReadNickListReply(const nlohmann::json& aReply, TqtnNickTable& aTable);

// A reply to "get_nickname" or "register_nickname".
struct TqtnAccountReply {
  bool fHasErrorCode = false;
  std::int64_t fErrorCode = 0;  // 0 when absent or of the wrong type
  // "error_code" 0 with "message", "nickname" (text) and "customer_id" (an
  // integer in 32-bit range) all present and well typed.
  bool fSuccess = false;
  std::string fNickname;        // as sent (not sanitised)
  std::int32_t fCustomerId = 0;
};
TqtnAccountReply qtnReadAccountReply(const nlohmann::json& aReply);

}  // namespace qtn
