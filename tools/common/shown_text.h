// Text from outside (paths, run properties, titles, names in a file) as the tools print it:
// no byte of it may drive the terminal, and a text of any length prints in a few lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvx::tools {

inline constexpr std::size_t kShownTextBytes = 1024;

// The text with control characters (C0, DEL, C1), the line and paragraph separators, the
// marks that turn the direction of text, and bytes that are no UTF-8 escaped as \n, \t, \r,
// \xHH or \uHHHH; other text passes as it is. Past most bytes it is cut at a character and
// "... (N bytes in all)" is said.
std::string ShownText(std::string_view text, std::size_t most = kShownTextBytes);

}  // namespace qvx::tools
