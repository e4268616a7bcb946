// How deep a TOML text nests, found before the parser sees it: toml++ descends once per part of
// a dotted key, per table header part, per array and per inline table, on the caller's stack,
// which a deep enough file overflows (in the host: LabVIEW, Python).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zreb::sim {

// Tables, dotted key parts, arrays and inline tables, counted together from the root.
inline constexpr uint32_t kMostTomlNesting = 128;

struct NestingFault {
    uint32_t line;  // 1-based
    // The text breaks here (the parser would refuse it) and what follows could nest too deep.
    bool broken;
};

// Where the text first nests deeper than `most` levels; nothing when it never does. Never
// recursive: the count costs no stack, whatever the text.
std::optional<NestingFault> NestingFaultOf(std::string_view text, uint32_t most = kMostTomlNesting);

}  // namespace zreb::sim
