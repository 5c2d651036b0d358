/*
 * Checks yrnTextLines on a table of texts, each paired with the lines an editor would show. The
 * cases cover LF, CR LF and lone CR ends, a last line without an end, empty lines, adjacent ends
 * that leave an empty line between them, a byte-order mark at the start or further on, and a NUL
 * byte inside a line.
 */
#include "support/text/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace yrn {
namespace {

using namespace std::string_view_literals;

// The lines an editor shows, whichever line ends the file was saved with.
TEST(TextLines, EachLineEndEndsOneLineAndTheMarkIsNoPartOfTheFirst) {
  // The texts are string_view literals so the NUL case keeps its bytes past the zero; the mark is
  // a separate literal from "b" because b would otherwise extend the hex escape.
  const struct {
    const char* What;
    std::string_view Text;
    std::vector<std::string_view> Lines;
  } cases[] = {
      {"empty", ""sv, {}},
      {"no line end", "a"sv, {"a"}},
      {"LF", "a\nb\n"sv, {"a", "b"}},
      {"CR LF", "a\r\nb\r\n"sv, {"a", "b"}},
      {"lone CR", "a\rb\r"sv, {"a", "b"}},
      {"last line without its end", "a\r\nb"sv, {"a", "b"}},
      {"empty lines", "\n\r\n\r"sv, {"", "", ""}},
      {"mixed", "a\nb\r\nc\rd"sv, {"a", "b", "c", "d"}},
      {"LF then CR: two line ends", "a\n\rb"sv, {"a", "", "b"}},
      {"CR CR LF: two line ends", "a\r\r\nb"sv, {"a", "", "b"}},
      {"mark", "\xEF\xBB\xBF# a\rb"sv, {"# a", "b"}},
      {"mark alone", "\xEF\xBB\xBF"sv, {}},
      {"a mark past the start is text", "a\n\xEF\xBB\xBF" "b"sv, {"a", "\xEF\xBB\xBF" "b"}},
      {"a NUL is text", "a\0b\n"sv, {"a\0b"sv}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnTextLines(c.Text), c.Lines) << c.What;
  }
}

}  // namespace
}  // namespace yrn
