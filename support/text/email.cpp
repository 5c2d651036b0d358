/*
 * Checks only the shape of an address against a small ASCII character set. Nothing is looked up or
 * resolved.
 */
#include "support/text/email.h"

namespace yrn {
namespace {

bool IsAllowed(char c) {
  return c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

}  // namespace

bool yrnEmailCharsValid(std::string_view aText) {
  for (char c : aText) {
    if (!IsAllowed(c)) return false;
  }
  return true;
}

bool yrnIsValidEmail(std::string_view aText) {
  const auto lAt = aText.find('@');
  if (lAt == std::string_view::npos) return false;
  const std::string_view lLocal = aText.substr(0, lAt);
  const std::string_view lDomain = aText.substr(lAt + 1);
  // A domain such as "a.bc" has 4 characters and fails here. The local part's length is not
  // otherwise bounded.
  if (lLocal.empty() || lDomain.size() < 5) return false;
  const auto lDot = lDomain.find('.');
  // Counting from 1, the first full stop stands at n - 2 or earlier.
  if (lDot == std::string_view::npos || lDot + 1 > lDomain.size() - 2) return false;
  return yrnEmailCharsValid(lLocal) && yrnEmailCharsValid(lDomain);
}

// The parameter is ignored.
void yrnDebugLog(std::string_view /*aText*/) {}

}  // namespace yrn
