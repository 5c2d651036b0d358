// One line of an INI file as every reader and writer of this program sees
// it, so that a key written into a file reads back as written.
//
// A line is what lies before its line feed (carriage returns before the
// feed and blanks around the text do not count). Then:
// - a line longer than yrnIniMaxLine bytes (its carriage returns counted)
//   is nothing: readers skip it whole;
// - on the first line of a file a UTF-8 mark (EF BB BF) is passed over;
// - empty lines and lines starting with ';' or '#' are nothing;
// - a line starting with '[' that holds a ']' is a section header, named by
//   the text between the '[' and the last ']', blanks dropped; text after
//   that ']' is ignored (as the Windows profile functions read it);
// - any other line holding '=' is a key line: the key is the text before the
//   first '=', the value the text after it, blanks dropped. A line starting
//   with '[' without a ']' is such a line (its key starts with '[');
// - everything else is nothing.
#pragma once

#include <cstddef>
#include <string_view>

namespace yrn {

inline constexpr std::size_t yrnIniMaxLine = 4096;

enum class TyrnIniLineKind { Nothing, Section, Key };

struct TyrnIniLine {
  TyrnIniLineKind Kind = TyrnIniLineKind::Nothing;
  std::string_view Name;   // the section's name, or the key
  std::string_view Value;  // a key line's value
};

// aLine: the bytes before the line feed (carriage returns included);
// aFirstLine: the file's first line. The views point into aLine.
TyrnIniLine yrnParseIniLine(std::string_view aLine, bool aFirstLine);

}  // namespace yrn
