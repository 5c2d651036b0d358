/*
 * Reads the nickname service's replies: it finds the JSON object inside a reply text, checks each
 * field's type before use, and turns outside nicknames into text that is safe to draw.
 * qtnExtractReplyJson comes first; qtnReadNickListReply and qtnReadAccountReply then look up the
 * "result" object and read fields through qtnJsonToInteger and qtnJsonToText, which accept an
 * integer either as a JSON number or as decimal text. Every nickname put into the list goes
 * through qtnSanitizeNickname, while the account reply keeps its nickname as sent.
 */
#include "network/update/nick_service.h"

#include <charconv>
#include <limits>

#include "network/update/service_contract.h"
#include "support/text/unicode_text.h"

namespace qtn {

namespace {

bool IsRemoved(char32_t aChar) {
  // Removes C0 controls below space, DEL and the C1 range, plus the listed bidirectional marks,
  // embeddings, overrides and isolates.
  if (aChar < 0x20 || (aChar >= 0x7F && aChar <= 0x9F)) return true;
  return aChar == 0x061C || aChar == 0x200E || aChar == 0x200F || (aChar >= 0x202A && aChar <= 0x202E) ||
         (aChar >= 0x2066 && aChar <= 0x2069);
}

// The JSON object or array "result" of a reply, or null.
const nlohmann::json* Result(const nlohmann::json& aReply) {
  // Only an object "result" inside an object reply is returned; any other shape gives null.
  if (!aReply.is_object()) return nullptr;
  const auto lFound = aReply.find("result");
  if (lFound == aReply.end() || !lFound->is_object()) return nullptr;
  return &*lFound;
}

bool InInt32(std::int64_t aValue) {
  return aValue >= std::numeric_limits<std::int32_t>::min() && aValue <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::string qtnSanitizeNickname(std::string_view aText) {
  std::string lOut;
  std::size_t lPos = 0;
  while (lPos < aText.size()) {
    const char32_t lChar = yrn::yrnNextUtf8CodePoint(aText, lPos);
    if (IsRemoved(lChar)) continue;
    std::string lEncoded;
    yrn::yrnAppendUtf8(lEncoded, lChar);
    // Stops at the first character that would pass the byte limit, so nothing is cut
    // mid-character: with 31 bytes kept, a 2-byte character ends the loop at 31.
    if (lOut.size() + lEncoded.size() > qtnNicknameMaxBytes) break;
    lOut += lEncoded;
  }
  return lOut;
}

std::optional<nlohmann::json> qtnExtractReplyJson(std::string_view aReply) {
  std::string_view lText = aReply;
  const std::size_t lMarker = aReply.find(qtnReplyJsonMarker);
  if (lMarker != std::string_view::npos) {
    // The marker ends with the opening brace, so lOpen points at it and the scan starts just after
    // it at depth 1.
    const std::size_t lOpen = lMarker + qtnReplyJsonMarker.size() - 1;
    int lDepth = 1;
    bool lInString = false;
    std::size_t lClose = std::string_view::npos;
    for (std::size_t i = lOpen + 1; i < aReply.size(); ++i) {
      const char c = aReply[i];
      if (lInString) {
        if (c == '\\') {
          ++i;  // the escaped character, whatever it is
        } else if (c == '"') {
          lInString = false;
        }
      } else if (c == '"') {
        lInString = true;
      } else if (c == '{') {
        ++lDepth;
      } else if (c == '}') {
        if (--lDepth == 0) {
          lClose = i;
          break;
        }
      }
    }
    if (lClose == std::string_view::npos) return std::nullopt;
    // Only the braced object is parsed; any text after it is ignored.
    lText = aReply.substr(lOpen, lClose - lOpen + 1);
  }
  // Parses without exceptions: bad JSON yields a discarded value, which is reported as none.
  nlohmann::json lValue = nlohmann::json::parse(lText.begin(), lText.end(), nullptr, false);
  if (lValue.is_discarded()) return std::nullopt;
  return lValue;
}

bool qtnJsonToInteger(const nlohmann::json& aValue, std::int64_t& aOut) {
  if (aValue.is_number_integer()) {
    // An unsigned value above INT64_MAX, e.g. 18446744073709551615, is refused instead of wrapped.
    if (aValue.is_number_unsigned() &&
        aValue.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    aOut = aValue.get<std::int64_t>();
    return true;
  }
  if (aValue.is_string()) {
    const std::string& lText = aValue.get_ref<const std::string&>();
    if (lText.empty()) return false;
    const char* lBegin = lText.data();
    const char* lEnd = lText.data() + lText.size();
    std::int64_t lValue = 0;
    // from_chars accepts a leading minus but no plus sign or blanks, and must use the whole text:
    // "17" and "-3" pass; "17a", " 17" and "+17" fail, and so does out-of-range text.
    const auto [lPtr, lError] = std::from_chars(lBegin, lEnd, lValue);
    if (lError != std::errc() || lPtr != lEnd) return false;
    aOut = lValue;
    return true;
  }
  return false;
}

bool qtnJsonToText(const nlohmann::json& aValue, std::string& aOut) {
  if (aValue.is_string()) {
    aOut = aValue.get<std::string>();
    return true;
  }
  if (aValue.is_number_integer()) {
    // dump gives the integer's decimal text, e.g. 42 becomes "42".
    aOut = aValue.dump();
    return true;
  }
  return false;
}

bool qtnReadNickListReply(const nlohmann::json& aReply, TqtnNickTable& aTable) {
  aTable.clear();
  const nlohmann::json* lResult = Result(aReply);
  // error_code and message only need to be present; their values are not checked here.
  if (lResult == nullptr || !lResult->contains("error_code") || !lResult->contains("message")) return false;
  const auto lList = lResult->find("list");
  if (lList == lResult->end() || !lList->is_array()) return false;
  for (const nlohmann::json& lElement : *lList) {
    if (!lElement.is_object()) continue;
    const auto lId = lElement.find("oc_customer_id");
    const auto lNick = lElement.find("nickname");
    if (lId == lElement.end() || lNick == lElement.end()) continue;
    std::int64_t lIdValue = 0;
    std::string lNickname;
    if (!qtnJsonToInteger(*lId, lIdValue) || !qtnJsonToText(*lNick, lNickname)) continue;
    // Ids below 0 or above 2^31-1 are dropped, e.g. -1 or 4294967296; the text "17" is kept as 17.
    if (lIdValue < 0 || !InInt32(lIdValue)) continue;
    aTable.push_back({static_cast<std::int32_t>(lIdValue), qtnSanitizeNickname(lNickname)});
  }
  return true;
}

TqtnAccountReply qtnReadAccountReply(const nlohmann::json& aReply) {
  TqtnAccountReply lOut;
  const nlohmann::json* lResult = Result(aReply);
  if (lResult == nullptr) return lOut;
  const auto lCode = lResult->find("error_code");
  if (lCode != lResult->end()) {
    std::int64_t lValue = 0;
    if (qtnJsonToInteger(*lCode, lValue)) {
      lOut.fHasErrorCode = true;
      lOut.fErrorCode = lValue;
    }
  }
  const auto lMessage = lResult->find("message");
  const auto lNick = lResult->find("nickname");
  const auto lId = lResult->find("customer_id");
  std::string lNickname;
  std::int64_t lIdValue = 0;
  // A missing or mistyped field, or an error code other than qtnServiceOk, leaves fSuccess false,
  // while fHasErrorCode and fErrorCode keep what was read.
  if (!lOut.fHasErrorCode || lOut.fErrorCode != qtnServiceOk || lMessage == lResult->end() ||
      lNick == lResult->end() || lId == lResult->end() || !qtnJsonToText(*lNick, lNickname) || !qtnJsonToInteger(*lId, lIdValue) || !InInt32(lIdValue)) {
    return lOut;
  }
  lOut.fSuccess = true;
  lOut.fNickname = lNickname;
  lOut.fCustomerId = static_cast<std::int32_t>(lIdValue);
  return lOut;
}

}  // namespace qtn
