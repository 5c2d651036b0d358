/*
 * Splits one INI line into nothing, a section header or a key and value by the header's rules. The
 * returned views point into the caller's bytes.
 */
#include "support/platform/ini_line.h"

#include "support/text/ascii_text.h"

namespace yrn {

TyrnIniLine yrnParseIniLine(std::string_view aLine, bool aFirstLine) {
  if (aLine.size() > yrnIniMaxLine) return {};
  if (aFirstLine && aLine.starts_with("\xEF\xBB\xBF")) aLine.remove_prefix(3);
  const std::string_view lText = yrnTrimBlanks(aLine);
  if (lText.empty() || lText.front() == ';' || lText.front() == '#') return {};
  if (lText.front() == '[') {
    const std::size_t lClose = lText.rfind(']');
    if (lClose != std::string_view::npos) {
      // For "[net] x" the last ']' is at 4, so substr(1, 3) gives "net" and " x" is dropped.
      return {TyrnIniLineKind::Section, yrnTrimBlanks(lText.substr(1, lClose - 1)), {}};
    }
  }
  const std::size_t lEquals = lText.find('=');
  if (lEquals == std::string_view::npos) return {};
  return {TyrnIniLineKind::Key, yrnTrimBlanks(lText.substr(0, lEquals)), yrnTrimBlanks(lText.substr(lEquals + 1))};
}

}  // namespace yrn
