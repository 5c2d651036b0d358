// Text that came from a file or a peer (a key name, a ride name, a value
// that does not read) as a message to the rider quotes it: short enough to
// read in a message box, and shown as it is written, with nothing that
// breaks lines or vanishes. Stateless.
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
// - a text of more than aMaxChars characters (an escape counts as the
//   characters it shows) is cut after as many whole characters and
//   escapes as fit in aMaxChars, and "..." follows.
std::string yrnMessageExcerpt(std::string_view aText, std::size_t aMaxChars = yrnMessageExcerptChars);

}  // namespace yrn
