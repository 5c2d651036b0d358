// Text that came from a file or a peer (a key name, a ride name, a value
// that does not read) as a message to the rider quotes it: short enough to
// read in a message box, and shown as it is written, with nothing that
// breaks lines, turns words around or vanishes. Stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace yrn {

// The characters a quoted text keeps before it is cut.
inline constexpr std::size_t yrnMessageExcerptChars = 80;

// aText (UTF-8) for a message:
// - a control character is shown as an escape: "\x0D" for one below 0x20
//   and for DEL, "\u0085" for one of U+0080 to U+009F; a byte that is not
//   part of a UTF-8 character is shown as "\xFF";
// - so is a character that turns the words around it or shows nothing
//   ("\u202E"): the direction marks, embeddings, overrides and isolates
//   (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), the
//   line and paragraph separators (U+2028, U+2029), and the invisible
//   format characters (U+00AD, U+180E, U+200B to U+200D, U+2060 to
//   U+2064, U+206A to U+206F, U+FEFF, U+FFF9 to U+FFFB);
// - a backslash of the text is shown doubled ("\\"), so that no escape can
//   be typed into it: "\x0D" in a message is always a carriage return;
// - a text of more than aMaxChars characters (an escape and a doubled
//   backslash count as the characters they show) is cut after as many
//   whole characters and escapes as fit in aMaxChars, and "..." follows.
std::string yrnMessageExcerpt(std::string_view aText, std::size_t aMaxChars = yrnMessageExcerptChars);

}  // namespace yrn
