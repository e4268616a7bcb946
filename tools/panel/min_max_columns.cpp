// The min/max decimation of a block.
#include "min_max_columns.h"

#include <algorithm>

namespace qvx::tools::panel {

void MinMaxColumns(const uint32_t* words, std::size_t count, std::size_t columns,
                   uint32_t valueMask, ColumnRanges& out) {
    columns = std::min(columns, count);
    out.min.resize(columns);
    out.max.resize(columns);
    for (std::size_t column = 0; column < columns; ++column) {
        // 64-bit products: no block and width overflow them, in the 32-bit build too.
        const std::size_t first = static_cast<std::size_t>(uint64_t{column} * count / columns);
        const std::size_t end = static_cast<std::size_t>(uint64_t{column + 1} * count / columns);
        uint32_t low = words[first] & valueMask;
        uint32_t high = low;
        for (std::size_t i = first + 1; i < end; ++i) {
            const uint32_t value = words[i] & valueMask;
            low = std::min(low, value);
            high = std::max(high, value);
        }
        out.min[column] = low;
        out.max[column] = high;
    }
}

}  // namespace qvx::tools::panel
