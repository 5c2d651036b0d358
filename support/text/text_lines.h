// The lines of a small text file (keys.ini, service.ini) as an editor
// shows them, whichever system saved it. Stateless.
#pragma once

#include <string_view>
#include <vector>

namespace yrn {

// aText's lines, without their line ends: LF, CR LF and a lone CR each end
// one line; a last line without a line end is a line too. A UTF-8
// byte-order mark (EF BB BF) at the start is no part of the first line.
// Line n in an editor is the result's [n - 1]. The views point into aText.
std::vector<std::string_view> yrnTextLines(std::string_view aText);

}  // namespace yrn
