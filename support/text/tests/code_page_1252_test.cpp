/*
 * Tests the code-page-1252 and Unicode conversion helpers. It covers single bytes to characters
 * and back, and characters outside the code page falling to a question mark. It also covers whole
 * texts converted between code page 1252, UTF-8 and UTF-16, and malformed UTF-8 turning into
 * U+FFFD. Each test calls the free functions directly with fixed inputs, and no state passes
 * between tests.
 */
#include "support/text/code_page_1252.h"

#include <gtest/gtest.h>

#include "support/text/unicode_text.h"

namespace yrn {
namespace {

TEST(CodePage1252, DecodesTheBytesThatDifferFromLatin1) {
  struct Case {
    std::uint8_t byte;
    char16_t ch;
  };
  // The table mixes three kinds of byte: bytes in 0x80..0x9F that map above U+00FF, bytes in that
  // range that keep their own value (0x81, 0x8D, 0x8F, 0x90, 0x9D), and bytes equal to their
  // Latin-1 value.
  const Case cases[] = {
      {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
      {0x82, 0x201A}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090},
      {0x92, 0x2019}, {0x96, 0x2013}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178},
      {0xA0, 0x00A0}, {0xC4, 0x00C4}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yrnCp1252ToChar(c.byte), c.ch) << int(c.byte);
  }
}

// Each of the 256 bytes must decode and encode back to itself, so the mapping is one-to-one,
// including bytes such as 0x81 that map to themselves.
TEST(CodePage1252, EveryByteSurvivesARoundTrip) {
  for (int b = 0; b < 256; ++b) {
    std::uint8_t back = 0;
    ASSERT_TRUE(yrnTryCharToCp1252(yrnCp1252ToChar(static_cast<std::uint8_t>(b)), back)) << b;
    EXPECT_EQ(back, b);
  }
}

TEST(CodePage1252, CharactersOutsideBecomeQuestionMarks) {
  std::uint8_t b = 0;
  // yrnTryCharToCp1252 reports failure for a character outside the code page, while
  // yrnCharToCp1252 and the whole-text converters put '?' in its place.
  EXPECT_FALSE(yrnTryCharToCp1252(0x0100, b));
  EXPECT_EQ(yrnCharToCp1252(0x4E2D), '?');
  EXPECT_EQ(yrnCharToCp1252(0x1F600), '?');
  // "€ä中" in UTF-8: euro sign, a umlaut, a CJK character.
  EXPECT_EQ(yrnUtf8ToCp1252("\xE2\x82\xAC\xC3\xA4\xE4\xB8\xAD"), "\x80\xE4?");
  EXPECT_EQ(yrnUtf16ToCp1252(u"\u20AC\u00E4\U0001F600"), "\x80\xE4?");
}

TEST(CodePage1252, WholeTextsToUtf8AndUtf16) {
  EXPECT_EQ(yrnCp1252ToUtf8("Caf\xE9 \x80 5"), "Caf\xC3\xA9 \xE2\x82\xAC 5");
  EXPECT_EQ(yrnCp1252ToUtf16("\x93z\x94"), u"\u201Cz\u201D");
  EXPECT_EQ(yrnCp1252ToUtf8(""), "");
}

TEST(UnicodeText, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // The overlong case yields one replacement character per byte (two), while the cut-short and
  // surrogate cases yield only one.
  const Case cases[] = {
      {"ab", u"ab"},
      {"\xC3\xA4", u"\u00E4"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
      {"\xE2\x82", u"\uFFFD"},                // cut short
      {"\xED\xA0\x80", u"\uFFFD"},          // an encoded surrogate
      {"\xFFx", u"\uFFFDx"},
  };
  for (const Case& c : cases) {
    const std::u16string got = yrnUtf8ToUtf16(c.in);
    EXPECT_EQ(got.size(), c.out.size()) << c.in;
    EXPECT_EQ(got.front(), c.out.front()) << c.in;
  }
  EXPECT_EQ(yrnUtf16ToUtf8(u"\U0001F600\u00E4"), "\xF0\x9F\x98\x80\xC3\xA4");
  // The bool picks the byte order: false reads the low byte first ("a\0"), true the high byte
  // first ("\0a").
  EXPECT_EQ(yrnUtf16BytesToText(std::string("a\0b\0", 4), false), u"ab");
  EXPECT_EQ(yrnUtf16BytesToText(std::string("\0a\0b", 4), true), u"ab");
}

}  // namespace
}  // namespace yrn
