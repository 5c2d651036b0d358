/*
 * Holds a whole text as UTF-16 with a 1-based cursor, fPosition. Loading decodes the bytes
 * according to their byte-order mark (UTF-8, UTF-16 little- or big-endian) and otherwise as code
 * page 1252, then appends kEndOfText as a sentinel. The skip and read methods move fPosition
 * forward through that text. Character sets cover codes 0 to 255 only, so any higher character is
 * never a member.
 */
#include "support/text/scanner.h"

#include <limits>
#include <vector>

#include "support/io/cached_file_stream.h"
#include "support/io/stream.h"
#include "support/text/code_page_1252.h"
#include "support/text/unicode_text.h"

namespace yrn {

TyrnCharSet yrnCharSetOf(std::u16string_view aChars) {
  TyrnCharSet set;
  for (char16_t c : aChars) {
    if (c < 256) {
      set.set(c);
    }
  }
  return set;
}

TyrnCharSet yrnCharRange(char16_t aFirst, char16_t aLast) {
  TyrnCharSet set;
  // The loop variable is unsigned int, so an aLast of 0xFFFF cannot wrap it; the loop stops at 255
  // anyway.
  for (unsigned c = aFirst; c <= aLast && c < 256; ++c) {
    set.set(c);
  }
  return set;
}

bool yrnCharInSet(char16_t aChar, const TyrnCharSet& aSet) {
  return aChar < 256 && aSet.test(aChar);
}

TyrnScanner::TyrnScanner() : fBlanks(TyrnScanner::GetDefaultBlanks()) {}

// Blanks are codes 1 to 32 without LF (10) and CR (13), so skipping blanks never crosses those
// line ends.
TyrnCharSet TyrnScanner::GetDefaultBlanks() const {
  TyrnCharSet set = yrnCharRange(1, 32);
  set.reset(10);
  set.reset(13);
  return set;
}

void TyrnScanner::LoadFromStream(TyrnStream& aStream) {
  const std::int64_t count = aStream.Remaining();
  // Texts above half of std::int32_t's maximum are refused, so the byte count can be cast for
  // ReadBuffer.
  if (count > std::numeric_limits<std::int32_t>::max() / 2) {
    throw EyrnScanner("TyrnScanner.LoadFromStream: text too large");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  if (count > 0) {
    aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(count));
  }
  LoadFromBytes(bytes);
}

void TyrnScanner::LoadFromFile(const std::filesystem::path& aFileName) {
  TyrnReadOnlyCachedFileStream stream(aFileName, 100000);
  LoadFromStream(stream);
}

void TyrnScanner::LoadFromBytes(std::span<const std::uint8_t> aBytes) {
  const std::string_view bytes(reinterpret_cast<const char*>(aBytes.data()), aBytes.size());
  // The mark is stripped before decoding, and bytes without a mark are read as code page 1252.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    fText = yrnUtf8ToUtf16(bytes.substr(3));
  } else if (bytes.starts_with("\xFF\xFE")) {
    fText = yrnUtf16BytesToText(bytes.substr(2), false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    fText = yrnUtf16BytesToText(bytes.substr(2), true);
  } else {
    fText = yrnCp1252ToUtf16(bytes);
  }
  // The sentinel lets IsEndOfText stop on a character, and fLength counts it.
  fText.push_back(kEndOfText);
  fLength = static_cast<std::int32_t>(fText.size());
  // Position 1 is the first character; index fPosition - 1 reads fText.
  fPosition = 1;
}

char16_t TyrnScanner::CurrentChar() const {
  // Throws EyrnScanner when the cursor is outside 1..fLength.
  RangeCheck(fPosition);
  return fText[static_cast<std::size_t>(fPosition - 1)];
}

bool TyrnScanner::IsEndOfText() const {
  // This is also true on the sentinel, so Next and the skip loops stop there.
  return fPosition > fLength || fText[static_cast<std::size_t>(fPosition - 1)] == kEndOfText;
}

bool TyrnScanner::IsEndOfLine() const {
  return IsEndOfText() || IsLineEndChar(CurrentChar());
}

bool TyrnScanner::Next() {
  if (IsEndOfText()) {
    return false;
  }
  ++fPosition;
  return true;
}

void TyrnScanner::SkipChars(const TyrnCharSet& aChars) {
  while (!IsEndOfText() && yrnCharInSet(CurrentChar(), aChars)) {
    ++fPosition;
  }
}

void TyrnScanner::SkipEndOfLine() {
  // Consumes up to two line-end characters, so a CR LF pair counts as one line end, and so does
  // any pair of them.
  if (!IsEndOfText() && IsLineEndChar(CurrentChar())) {
    ++fPosition;
    if (!IsEndOfText() && IsLineEndChar(CurrentChar())) {
      ++fPosition;
    }
  }
}

void TyrnScanner::SkipToNextLine() {
  // Leaves the cursor at the start of the next line, or on the sentinel.
  while (!IsEndOfLine()) {
    ++fPosition;
  }
  SkipEndOfLine();
}

std::u16string TyrnScanner::ReadChars(const TyrnCharSet& aChars) {
  const std::int32_t start = fPosition;
  SkipChars(aChars);
  if (fPosition == start) {
    return {};
  }
  // start - 1 turns the 1-based start into an index; the cursor is left after the run.
  return fText.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(fPosition - start));
}

void TyrnScanner::RangeCheck(std::int32_t aIndex) const {
  if (aIndex < 1 || aIndex > fLength) {
    // The message shows the 1-based index that failed.
    throw EyrnScanner("TyrnScanner.RangeCheck: (" + std::to_string(aIndex) + ")");
  }
}

}  // namespace yrn
