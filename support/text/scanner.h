// A character cursor over a whole text file, for the column-text route
// import: walk lines, skip blanks, read runs of characters.
//
// The file is decoded by its byte-order mark (UTF-8, UTF-16 of either byte
// order) or, without one, as code page 1252, and U+00FF is appended as the
// end-of-text character. A U+00FF inside the text therefore ends every scan
// there as well.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace yrn {

class TyrnStream;

class EyrnScanner : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A set of characters U+0000..U+00FF; no character above U+00FF is in a set.
using TyrnCharSet = std::bitset<256>;

// The set of the given characters (those above U+00FF are left out).
TyrnCharSet yrnCharSetOf(std::u16string_view aChars);
// The set of the characters aFirst..aLast.
TyrnCharSet yrnCharRange(char16_t aFirst, char16_t aLast);
bool yrnCharInSet(char16_t aChar, const TyrnCharSet& aSet);

class TyrnScanner {
 public:
  static constexpr char16_t kEndOfText = 0x00FF;

  // An empty scanner with the default blank set. A class that overrides
  // GetDefaultBlanks installs its set with SetBlanks in its constructor.
  TyrnScanner();
  virtual ~TyrnScanner() = default;

  // The characters 1..9, 11, 12 and 14..32: every control character and
  // the space, except NUL, LF and CR.
  virtual TyrnCharSet GetDefaultBlanks() const;

  // Reads the bytes from the stream's position to its end; a stream that
  // delivers fewer raises the stream's read error (EyrnIo).
  void LoadFromStream(TyrnStream& aStream);
  // LoadFromStream on a cached file stream with a 100000-byte buffer.
  void LoadFromFile(const std::filesystem::path& aFileName);
  // Decodes the bytes, appends the end-of-text character, position 1.
  void LoadFromBytes(std::span<const std::uint8_t> aBytes);

  char16_t CurrentChar() const;
  bool IsEndOfText() const;
  // End of text, NUL, CR or LF.
  bool IsEndOfLine() const;
  // One character forward unless at the end of the text; whether it moved.
  bool Next();
  void SkipChars(const TyrnCharSet& aChars);
  void SkipBlanks() { SkipChars(fBlanks); }
  // Passes one line end: CR LF, LF CR, CR CR and LF LF each count as one.
  void SkipEndOfLine();
  // Moves to the next end-of-line character, then past the line end.
  void SkipToNextLine();
  // The run of characters of the set at the position; moves past it.
  std::u16string ReadChars(const TyrnCharSet& aChars);
  std::u16string ReadCharsOf(std::u16string_view aChars) { return ReadChars(yrnCharSetOf(aChars)); }
  // Raises EyrnScanner "TyrnScanner.RangeCheck: (<index>)" unless
  // 1 <= aIndex <= the length.
  void RangeCheck(std::int32_t aIndex) const;

  const std::u16string& Text() const { return fText; }
  std::int32_t Length() const { return fLength; }
  std::int32_t Position() const { return fPosition; }
  const TyrnCharSet& Blanks() const { return fBlanks; }
  void SetBlanks(const TyrnCharSet& aBlanks) { fBlanks = aBlanks; }

 private:
  static bool IsLineEndChar(char16_t aChar) { return aChar == 0 || aChar == 13 || aChar == 10; }

  std::u16string fText;
  std::int32_t fLength = 0;
  std::int32_t fPosition = 1;
  TyrnCharSet fBlanks;
};

}  // namespace yrn
