#include "support/text/message_excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace yrn {
namespace {

TEST(MessageExcerpt, ControlCharactersAndStrayBytesShowAsEscapes) {
  const struct {
    const char* What;
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"plain", "Alpe d'Huez", "Alpe d'Huez"},
      {"empty", "", ""},
      {"UTF-8 kept", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x9A\xB2",
       "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x9A\xB2"},
      {"line ends, tab, escape, DEL", "a\rb\nc\td\x1B[2Je\x7F", "a\\x0Db\\x0Ac\\x09d\\x1B[2Je\\x7F"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"C1 control (NEL)", "a\xC2\x85" "b", "a\\u0085b"},
      {"stray bytes", "a\xFF\x80" "b", "a\\xFF\\x80b"},
      {"a character cut off", "a\xE6\x97", "a\\xE6\\x97"},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnMessageExcerpt(c.Text), c.Shown) << c.What;
  }
}

TEST(MessageExcerpt, ALongTextIsCutBetweenWholeCharacters) {
  constexpr std::size_t lBound = yrnMessageExcerptChars;
  const std::string lShort(lBound - 1, 'a');  // one character short of the bound
  std::string lCrs;                      // as many escapes as fit
  for (std::size_t i = 0; i < lBound / 4; ++i) lCrs += "\\x0D";
  const struct {
    const char* What;
    std::string Text;
    std::string Shown;
  } cases[] = {
      {"at the bound: whole", std::string(lBound, 'k'), std::string(lBound, 'k')},
      {"one more: cut", std::string(lBound + 1, 'k'), std::string(lBound, 'k') + "..."},
      {"a 1 MB name", std::string(1 << 20, 'k'), std::string(lBound, 'k') + "..."},
      {"at the bound with a character of two bytes: whole", lShort + "\xC3\xA9", lShort + "\xC3\xA9"},
      {"never inside a character", lShort + "\xC3\xA9\xC3\xA9", lShort + "\xC3\xA9..."},
      {"never inside an escape", lShort + "\x01", lShort + "..."},
      {"escapes count as the characters they show", std::string(lBound, '\r'), lCrs + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnMessageExcerpt(c.Text), c.Shown) << c.What;
  }
  EXPECT_EQ(yrnMessageExcerpt("abcdef", 3), "abc...");
}

}  // namespace
}  // namespace yrn
