// Copying a transfer's words into the tracer's buffer on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::trace::tracer {

// Copies with stores that bypass the cache where the processor has them: the copy is read
// again only by the writer, much later, while the caller goes on using its own words.
void CopyWordsAside(uint32_t* destination, const uint32_t* source, std::size_t count) noexcept;

}  // namespace qvx::trace::tracer
