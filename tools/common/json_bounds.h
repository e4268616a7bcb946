// What a JSON text from outside must be before a parser sees it: nlohmann's parser and the
// destruction of what it built recurse once per level, so a text nested without end would
// overflow the stack. The run readers (this one and the Python package's) take the same rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvx::tools {

// Deeper than this is refused; the library's own descriptions nest three levels.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The most a run description may hold: the library's are a few kilobytes, and a megabyte of
// paths at the very most.
inline constexpr uint64_t kMaxRunDescriptionBytes = uint64_t{16} << 20;

// False with a reason naming the line for a text that begins with a byte order mark, nests
// objects and arrays deeper than maxDepth, holds an integer outside -2^63 .. 2^64-1, or a
// \u escape of half a surrogate pair. Says nothing of the rest of the syntax: the parser does.
bool CheckJsonBounds(std::string_view text, std::string& error,
                     std::size_t maxDepth = kMaxJsonDepth);

}  // namespace qvx::tools
