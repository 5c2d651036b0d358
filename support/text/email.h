// Plain syntax check of an e-mail address, and a trace call that does
// nothing.
#pragma once

#include <string_view>

namespace yrn {

// True when every character of aText is allowed: "-", ".", digits, ASCII
// letters and "_" (an empty text passes). aText is UTF-8: any byte outside
// ASCII fails.
bool yrnEmailCharsValid(std::string_view aText);

// True when aText has a non-empty local part before its first "@", a domain
// of at least 5 characters after it whose first "." leaves at least two
// characters behind it, and only allowed characters on both sides (so a
// second "@" fails, and so does "+").
bool yrnIsValidEmail(std::string_view aText);

// A trace call kept for its callers; it has no effect.
void yrnDebugLog(std::string_view aText);

}  // namespace yrn
