/*
 * Splits text at each CR or LF into views of the original buffer, after dropping a leading
 * byte-order mark; a CR directly followed by LF is consumed as one line end.
 */
#include "support/text/text_lines.h"

namespace yrn {

std::vector<std::string_view> yrnTextLines(std::string_view aText) {
  if (aText.starts_with("\xEF\xBB\xBF")) aText.remove_prefix(3);
  std::vector<std::string_view> lLines;
  while (!aText.empty()) {
    const std::size_t lEnd = aText.find_first_of("\r\n");
    if (lEnd == std::string_view::npos) {
      lLines.push_back(aText);
      break;
    }
    lLines.push_back(aText.substr(0, lEnd));
    // The bounds check keeps a CR at the very end from reading past the text.
    const bool lCrLf = aText[lEnd] == '\r' && lEnd + 1 < aText.size() && aText[lEnd + 1] == '\n';
    aText.remove_prefix(lEnd + (lCrLf ? 2 : 1));
  }
  return lLines;
}

}  // namespace yrn
