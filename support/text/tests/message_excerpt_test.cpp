#include "support/text/message_excerpt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/text/unicode_text.h"

namespace yrn {
namespace {

// A text and how a message quotes it.
struct TCase {
  const char* What;
  std::string Text;
  std::string Shown;
};

TEST(MessageExcerpt, ControlCharactersAndStrayBytesShowAsEscapes) {
  const TCase cases[] = {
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

// aCode as UTF-8.
std::string Utf8(char32_t aCode) {
  std::string lText;
  yrnAppendUtf8(lText, aCode);
  return lText;
}

// A character that turns the words around it (a right-to-left override
// made "a second time." read "x.emit dnoces a") or shows nothing (a line
// separator breaks the line) is shown as its escape, and a typed backslash
// doubled, so that a typed "\x0D" and a carriage return differ.
TEST(MessageExcerpt, CharactersThatTurnWordsAroundOrVanishShowAsEscapes) {
  const struct {
    const char* What;
    char32_t First;
    char32_t Last;
  } kEscaped[] = {
      {"soft hyphen", 0x00AD, 0x00AD},
      {"Arabic letter mark", 0x061C, 0x061C},
      {"Mongolian vowel separator", 0x180E, 0x180E},
      {"zero-width space, joiners, direction marks", 0x200B, 0x200F},
      {"line and paragraph separators", 0x2028, 0x2029},
      {"embeddings, pop and overrides", 0x202A, 0x202E},
      {"word joiner and invisible operators", 0x2060, 0x2064},
      {"isolates", 0x2066, 0x2069},
      {"deprecated format characters", 0x206A, 0x206F},
      {"byte-order mark", 0xFEFF, 0xFEFF},
      {"interlinear annotation", 0xFFF9, 0xFFFB},
  };
  // Every code point in each range must be escaped. The neighbour list after this loop holds
  // characters just before or just after those ranges, and they must pass through unchanged.
  for (const auto& lRange : kEscaped) {
    for (char32_t c = lRange.First; c <= lRange.Last; ++c) {
      char lHex[8];
      std::snprintf(lHex, sizeof lHex, "\\u%04X", static_cast<unsigned>(c));
      const std::string lEscape = lHex;
      EXPECT_EQ(yrnMessageExcerpt("a" + Utf8(c) + "b"), "a" + lEscape + "b") << lRange.What << " " << lEscape;
    }
  }
  // Their neighbours show.
  for (const char32_t c : {0x00AC, 0x00AE, 0x061B, 0x200A, 0x2010, 0x2027, 0x202F, 0x205F, 0x2070, 0xFEFE, 0xFFFC}) {
    EXPECT_EQ(yrnMessageExcerpt("a" + Utf8(c) + "b"), "a" + Utf8(c) + "b") << std::hex << static_cast<int>(c);
  }

  // Doubling typed backslashes keeps the two apart: a typed "\x0D" comes out as "\\x0D", while a
  // real carriage return comes out as "\x0D".
  const TCase cases[] = {
      {"an override in a key name", "x\xE2\x80\xAE", "x\\u202E"},
      {"an isolate left open", "\xE2\x81\xA7" "abc", "\\u2067abc"},
      {"a typed backslash", "a\\b", "a\\\\b"},
      {"a typed escape and a real carriage return", "a\\x0Db\rc", "a\\\\x0Db\\x0Dc"},
      {"a typed \\u escape", "\\u202E", "\\\\u202E"},
      {"two typed backslashes", "\\\\", "\\\\\\\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnMessageExcerpt(c.Text), c.Shown) << c.What;
  }
}

TEST(MessageExcerpt, ALongTextIsCutBetweenWholeCharacters) {
  constexpr std::size_t lBound = yrnMessageExcerptChars;
  // lShort leaves one free column. A two-byte character, counted as one, still fits there, but a
  // second character or a four-column escape does not.
  const std::string lShort(lBound - 1, 'a');  // one character short of the bound
  std::string lCrs;                      // as many escapes as fit
  // Four-column escapes: lBound / 4 of them are as many as fit.
  for (std::size_t i = 0; i < lBound / 4; ++i) lCrs += "\\x0D";
  const TCase cases[] = {
      {"at the bound: whole", std::string(lBound, 'k'), std::string(lBound, 'k')},
      {"one more: cut", std::string(lBound + 1, 'k'), std::string(lBound, 'k') + "..."},
      {"a 1 MB name", std::string(1 << 20, 'k'), std::string(lBound, 'k') + "..."},
      {"at the bound with a character of two bytes: whole", lShort + "\xC3\xA9", lShort + "\xC3\xA9"},
      {"never inside a character", lShort + "\xC3\xA9\xC3\xA9", lShort + "\xC3\xA9..."},
      {"never inside an escape", lShort + "\x01", lShort + "..."},
      {"escapes count as the characters they show", std::string(lBound, '\r'), lCrs + "..."},
      {"a doubled backslash counts as two", std::string(lBound / 2, '\\'), std::string(lBound, '\\')},
      {"never between a doubled backslash", lShort + "\\", lShort + "..."},
      {"never inside the escape of an override", std::string(lBound - 5, 'a') + "\xE2\x80\xAE",
       std::string(lBound - 5, 'a') + "..."},
      {"the escape of an override counts as six", std::string(lBound - 6, 'a') + "\xE2\x80\xAE",
       std::string(lBound - 6, 'a') + "\\u202E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yrnMessageExcerpt(c.Text), c.Shown) << c.What;
  }
  // The second argument replaces the default bound, so three characters are kept and then "..."
  // follows.
  EXPECT_EQ(yrnMessageExcerpt("abcdef", 3), "abc...");
}

}  // namespace
}  // namespace yrn
