// A block decimated to a chart's width: each pixel column keeps the minimum and maximum of the
// values it covers, so a one-sample spike still shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvx::tools::panel {

struct ColumnRanges {
    std::vector<uint32_t> min;
    std::vector<uint32_t> max;
};

// Column c covers words [c * count / columns, (c + 1) * count / columns), each masked with
// valueMask. A block of fewer words than columns gets one column per word; no words, none.
void MinMaxColumns(const uint32_t* words, std::size_t count, std::size_t columns,
                   uint32_t valueMask, ColumnRanges& out);

}  // namespace qvx::tools::panel
