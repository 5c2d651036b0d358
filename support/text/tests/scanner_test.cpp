/*
 * Tests TyrnScanner. It covers loading from bytes, streams and files, with decoding by byte-order
 * mark or code page 1252 and the appended end-of-text character. It also covers blank and
 * character-set scans, line-end handling and range checks. Loaded builds a scanner straight from a
 * string's bytes, and TShortStream reports more bytes than its reads deliver, to make the load's
 * read error happen.
 */
#include "support/text/scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/io/io_error.h"
#include "support/io/stream.h"

namespace yrn {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view aText) {
  return {aText.begin(), aText.end()};
}

TyrnScanner Loaded(std::string_view aBytes) {
  TyrnScanner s;
  s.LoadFromBytes(Bytes(aBytes));
  return s;
}

// An empty input still holds the end-of-text character, so the length is 1 and position 1 is
// valid. Next stays there.
TEST(TyrnScanner, EmptyFileIsJustTheEndOfText) {
  TyrnScanner s = Loaded("");
  EXPECT_EQ(s.Length(), 1);
  EXPECT_EQ(s.Position(), 1);
  EXPECT_TRUE(s.IsEndOfText());
  EXPECT_TRUE(s.IsEndOfLine());
  EXPECT_FALSE(s.Next());
  EXPECT_EQ(s.CurrentChar(), TyrnScanner::kEndOfText);
}

TEST(TyrnScanner, DecodesByByteOrderMarkOrCodePage1252) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"utf-8 mark", "\xEF\xBB\xBF" "ab", u"ab"},
      {"utf-8 mark, umlaut", "\xEF\xBB\xBF\xC3\xA4", u"\u00E4"},
      {"utf-16 le", std::string("\xFF\xFE" "a\0b\0", 6), u"ab"},
      {"utf-16 be", std::string("\xFE\xFF\0a\0b", 6), u"ab"},
      {"no mark: euro sign", "\x80" "5", u"\u20AC5"},
      {"no mark: latin-1 range", "\xE9", u"\u00E9"},
  };
  for (const Case& c : cases) {
    TyrnScanner s = Loaded(c.bytes);
    // Each decoded text gains U+00FF at its end, so the length is one more than the decoded
    // characters. The byte-order mark itself is not part of the text.
    EXPECT_EQ(s.Text(), c.text + u'\u00FF') << c.name;
    EXPECT_EQ(s.Length(), static_cast<std::int32_t>(c.text.size() + 1)) << c.name;
  }
}

TEST(TyrnScanner, ACharacterFFInsideTheTextEndsEveryScan) {
  // Scans stop at this U+00FF even though "b" follows. Next refuses to move and SkipToNextLine
  // finds no line end, so the position stays at 2.
  TyrnScanner s = Loaded("a\xFF" "b");  // 0xFF is U+00FF in code page 1252
  EXPECT_EQ(s.ReadChars(yrnCharRange(0, 255)), u"a");
  EXPECT_EQ(s.Position(), 2);
  EXPECT_TRUE(s.IsEndOfText());
  EXPECT_FALSE(s.Next());
  s.SkipToNextLine();
  EXPECT_EQ(s.Position(), 2);
}

TEST(TyrnScanner, DefaultBlanks) {
  const TyrnCharSet blanks = TyrnScanner().GetDefaultBlanks();
  // 30 characters: 1..9 (9), 11 and 12 (2), and 14..32 (19).
  EXPECT_EQ(blanks.count(), 30u);
  for (char16_t c : {u'\t', u' ', u'\f', u'\v', char16_t(1), char16_t(31)}) {
    EXPECT_TRUE(yrnCharInSet(c, blanks)) << int(c);
  }
  for (char16_t c : {u'\n', u'\r', char16_t(0), u'a', char16_t(0x2003)}) {
    EXPECT_FALSE(yrnCharInSet(c, blanks)) << int(c);
  }
  TyrnScanner s = Loaded(" \t\f x");
  s.SkipBlanks();
  EXPECT_EQ(s.CurrentChar(), u'x');
}

TEST(TyrnScanner, ReadCharsStopsAtTheFirstCharacterOutsideTheSet) {
  TyrnScanner s = Loaded("123;4");
  EXPECT_EQ(s.ReadCharsOf(u"0123456789"), u"123");
  EXPECT_EQ(s.CurrentChar(), u';');
  // An empty read leaves the position on the ';', at position 4.
  EXPECT_EQ(s.ReadCharsOf(u"0123456789"), u"");
  EXPECT_EQ(s.Position(), 4);
  EXPECT_TRUE(s.Next());
  EXPECT_EQ(s.ReadChars(yrnCharRange(u'0', u'9')), u"4");
  EXPECT_TRUE(s.IsEndOfText());
}

TEST(TyrnScanner, LineEnds) {
  struct Case {
    const char* text;
    char16_t after;  // character after SkipToNextLine from the start
  };
  // Only one pair of line-end characters counts as one line end. In "ab\n\n\nX" the third LF is
  // left over, and in "ab\r\n\r\nX" the second CR LF is left as an empty line.
  const Case cases[] = {
      {"ab\r\nX", u'X'}, {"ab\n\rX", u'X'}, {"ab\r\rX", u'X'}, {"ab\n\nX", u'X'},
      {"ab\nX", u'X'},   {"ab\n\n\nX", u'\n'}, {"ab\r\n\r\nX", u'\r'},
  };
  for (const Case& c : cases) {
    TyrnScanner s = Loaded(c.text);
    s.SkipToNextLine();
    EXPECT_EQ(s.CurrentChar(), c.after) << c.text;
  }
  TyrnScanner nul;
  // NUL ends a line too. After two Next calls the position is on the NUL, and SkipEndOfLine passes
  // that single character to reach X.
  nul.LoadFromBytes(Bytes(std::string_view("ab\0X", 4)));
  nul.Next();
  nul.Next();
  EXPECT_TRUE(nul.IsEndOfLine());
  nul.SkipEndOfLine();
  EXPECT_EQ(nul.CurrentChar(), u'X');
  EXPECT_FALSE(nul.IsEndOfLine());

  // "ab\n" decodes to a length of 4, with the end-of-text character at position 4. Skipping the
  // line lands on it, and SkipEndOfLine stays there.
  TyrnScanner last = Loaded("ab\n");
  last.SkipToNextLine();
  EXPECT_TRUE(last.IsEndOfText());
  last.SkipEndOfLine();  // never moves past the end
  EXPECT_EQ(last.Position(), 4);
}

TEST(TyrnScanner, RangeCheckRaisesOutsideTheText) {
  TyrnScanner s = Loaded("ab");
  EXPECT_NO_THROW(s.RangeCheck(1));
  // Position 3 holds the end-of-text character, so it is in range. 0, 4 and negative indexes raise
  // with the index in the message.
  EXPECT_NO_THROW(s.RangeCheck(3));
  for (std::int32_t index : {0, 4, -7}) {
    try {
      s.RangeCheck(index);
      FAIL() << index;
    } catch (const EyrnScanner& e) {
      EXPECT_EQ(std::string(e.what()), "TyrnScanner.RangeCheck: (" + std::to_string(index) + ")");
    }
  }
  // A scanner that was never loaded has length 0. IsEndOfText is true, yet CurrentChar raises
  // because position 1 is beyond the length.
  TyrnScanner empty;
  EXPECT_TRUE(empty.IsEndOfText());
  EXPECT_THROW(empty.CurrentChar(), EyrnScanner);
}

// A stream that claims more bytes than it delivers.
class TShortStream final : public TyrnStream {
 public:
  // Each read delivers at most two bytes while GetSize reports 10, so the scanner gets fewer bytes
  // than it asked for.
  std::int32_t Read(void* aBuffer, std::int32_t aCount) override {
    const std::int32_t n = aCount < 2 ? aCount : 2;
    std::memset(aBuffer, 'a', static_cast<std::size_t>(n));
    fPos += n;
    return n;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t aOffset, TyrnSeekOrigin aOrigin) override {
    if (aOrigin == TyrnSeekOrigin::Beginning) fPos = aOffset;
    if (aOrigin == TyrnSeekOrigin::Current) fPos += aOffset;
    if (aOrigin == TyrnSeekOrigin::End) fPos = 10 + aOffset;
    return fPos;
  }
  std::int64_t GetSize() override { return 10; }
  void SetSize(std::int64_t) override {}

 private:
  std::int64_t fPos = 0;
};

TEST(TyrnScanner, StreamsAreReadFromTheirPositionAndAShortReadRaises) {
  // Position 5 skips "skip;", so only "rest" is decoded.
  TyrnMemoryStream stream(Bytes("skip;rest"));
  stream.SetPosition(5);
  TyrnScanner s;
  s.LoadFromStream(stream);
  EXPECT_EQ(s.Text(), u"rest\u00FF");

  TShortStream shortStream;
  EXPECT_THROW(s.LoadFromStream(shortStream), EyrnIo);
}

TEST(TyrnScanner, LoadsAFile) {
  // mkstemp creates a unique file, which is closed and then rewritten in binary mode so the CR LF
  // is written unchanged. The file is removed right after loading, because the scanner holds its
  // own text.
  char name[] = "/tmp/zelvo_scanner_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    out << "\xEF\xBB\xBF" "12 34\r\n56";
  }
  TyrnScanner s;
  s.LoadFromFile(name);
  std::remove(name);
  // Decoding consumes the byte-order mark, so the first read starts at the digits. SkipToNextLine
  // passes the end of the first line, including its CR LF.
  EXPECT_EQ(s.ReadCharsOf(u"0123456789"), u"12");
  s.SkipBlanks();
  EXPECT_EQ(s.ReadCharsOf(u"0123456789"), u"34");
  s.SkipToNextLine();
  EXPECT_EQ(s.ReadCharsOf(u"0123456789"), u"56");
  EXPECT_TRUE(s.IsEndOfText());
}

}  // namespace
}  // namespace yrn
