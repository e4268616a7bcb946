// Escapes by UTF-8 character; a byte that begins no valid character is escaped alone.
#include "shown_text.h"

#include <cstdint>
#include <cstdio>

namespace qvx::tools {
namespace {

// The length of the valid UTF-8 character at text[at] (1 to 4) and its code point, or 0.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, uint32_t& point) {
    // The cast keeps bytes of 0x80 and above positive where char is signed, so the masks and the
    // shifts into point work on 0 to 255.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    std::size_t length = 0;
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads length - 1 bytes past the lead. A character cut off
    // by the end of the text gives 0, so its bytes are escaped one by one.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 80 AE goes 0x2, 0x80, 0x202E.
        point = point << 6 | (byte(at + i) & 0x3F);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    // A value below least was written in more bytes than it needs: C0 8A would give 0x0A, a
    // newline, but 0x0A < 0x80 refuses it.
    return point < least || point > 0x10FFFF || surrogate ? 0 : length;
}

bool Escaped(uint32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
           point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

void AppendEscape(std::string& shown, uint32_t point, bool rawByte) {
    char text[12];
    if (point == '\n') {
        shown += "\\n";
    } else if (point == '\t') {
        shown += "\\t";
    } else if (point == '\r') {
        shown += "\\r";
    } else if (rawByte || point < 0x80) {
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(point));
        shown += text;
    } else {
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(point));
        shown += text;
    }
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t most) {
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        uint32_t point = 0;
        const std::size_t length = DecodeUtf8(text, at, point);
        // The limit counts bytes of the input, not of the output, where one control byte can
        // become four characters. With most at 4, "abc" and a two-byte character stop after "abc".
        if (at + (length == 0 ? 1 : length) > most) break;
        if (length == 0) {
            AppendEscape(shown, static_cast<unsigned char>(text[at]), true);
            ++at;
            continue;
        }
        if (Escaped(point)) {
            AppendEscape(shown, point, false);
        } else {
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    // Only the break leaves at short of the end, so a text of exactly most bytes gets no suffix.
    if (at < text.size()) shown += "... (" + std::to_string(text.size()) + " bytes in all)";
    return shown;
}

}  // namespace qvx::tools
