// Streaming stores (SSE2) for the words kept of a transfer; a plain copy elsewhere.
#include "word_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvx::trace::tracer {

void CopyWordsAside(uint32_t* destination, const uint32_t* source, std::size_t count) noexcept {
#if defined(__SSE2__)
    // Up to a 16-byte boundary of the destination with plain stores, then 64 bytes a step.
    while (count > 0 && (reinterpret_cast<uintptr_t>(destination) & 15u) != 0) {
        *destination++ = *source++;
        --count;
    }
    auto* out = reinterpret_cast<__m128i*>(destination);
    const auto* in = reinterpret_cast<const __m128i*>(source);
    std::size_t blocks = count / 16;
    while (blocks-- > 0) {
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        _mm_stream_si128(out, a);
        _mm_stream_si128(out + 1, b);
        _mm_stream_si128(out + 2, c);
        _mm_stream_si128(out + 3, d);
        in += 4;
        out += 4;
    }
    // The writer thread reads these words after the record's release through the queue;
    // the fence orders the streaming stores before that release.
    _mm_sfence();
    const std::size_t done = (count / 16) * 16;
    std::memcpy(destination + done, source + done, (count - done) * 4);
#else
    std::memcpy(destination, source, count * 4);
#endif
}

}  // namespace qvx::trace::tracer
