// The run description's JSON writer. Text that is not valid UTF-8 (a host's ANSI code page)
// is written byte by byte as \u00XX, its Latin-1 reading, so the file always parses.
#include "acquisition/json_text.h"

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace qvx::acquisition {

// The lead byte fixes the length and narrows the second byte's range; the remaining bytes need
// only lie in 80 to BF. A result above 0 never exceeds available, so Quoted can copy that many
// bytes; on 0 it escapes one byte and tries again at the next.
std::size_t Utf8SequenceLength(const unsigned char* text, std::size_t available) {
    if (available == 0) return 0;
    const unsigned char lead = text[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's range, narrowed for overlongs and surrogates
    unsigned char high = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch with
    // stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 90 and above would encode values beyond U+10FFFF.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // This comes before text[1] is read, so a sequence cut off by the end of the text is rejected
    // without reading past it.
    if (available < length) return 0;
    if (text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xBF) return 0;
    }
    return length;
}

void JsonText::BeginObject() { Begin('{'); }
void JsonText::EndObject() { End('}'); }
void JsonText::BeginArray() { Begin('['); }
void JsonText::EndArray() { End(']'); }

void JsonText::Key(const char* name) {
    // The comma and line break go before the name; afterKey_ then keeps the value's own
    // BeforeValue from adding a second separator.
    BeforeValue(false);
    Quoted(name, std::strlen(name));
    Put(": ");
    afterKey_ = true;
}

// A null pointer is written as an empty string, not as null.
void JsonText::String(const char* text) { String(text, text != nullptr ? std::strlen(text) : 0); }

void JsonText::String(const char* text, std::size_t length) {
    BeforeValue(false);
    Quoted(text, length);
}

void JsonText::Quoted(const char* text, std::size_t length) {
    Put('"');
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            Put('\\');
            Put(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c < 0x20) {
            const char* shortForm = c == '\n'   ? "\\n"
                                    : c == '\r' ? "\\r"
                                    : c == '\t' ? "\\t"
                                                : nullptr;
            if (shortForm != nullptr) {
                Put(shortForm);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
                Put(escaped);
            }
            ++i;
            continue;
        }
        const std::size_t sequence = Utf8SequenceLength(bytes + i, length - i);
        if (sequence == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            Put(escaped);
            ++i;
            continue;
        }
        for (std::size_t k = 0; k < sequence; ++k) Put(static_cast<char>(bytes[i + k]));
        i += sequence;
    }
    Put('"');
}

void JsonText::Int(int64_t value) {
    BeforeValue(false);
    char digits[24];
    // The longest int64_t takes 20 characters with its sign, so 24 bytes also hold the terminator.
    std::snprintf(digits, sizeof digits, "%" PRId64, value);
    Put(digits);
}

void JsonText::UInt(uint64_t value) {
    BeforeValue(false);
    char digits[24];
    std::snprintf(digits, sizeof digits, "%" PRIu64, value);
    Put(digits);
}

void JsonText::Bool(bool value) {
    BeforeValue(false);
    Put(value ? "true" : "false");
}

void JsonText::Null() {
    BeforeValue(false);
    Put("null");
}

bool JsonText::Finish() {
    // Nothing else flushes the tail of the buffer, so output is complete only after this call.
    Put('\n');
    Flush();
    return good_;
}

// A value after a key goes right there; any other value of a container is a new member. The
// members of a shallow object go on lines of their own, and so do the objects and arrays of a
// shallow array; a shallow array of numbers stays on one line.
void JsonText::BeforeValue(bool container) {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (depth_ == 0) return;
    const bool later = hasMembers_[depth_];
    if (later) Put(',');
    hasMembers_[depth_] = true;
    // An array of 1 and 2 in the outermost object becomes "a": [1, 2]: the key gets its own line,
    // the numbers only a comma and a space.
    if (depth_ <= kIndentedDepth && (isObject_[depth_] || container)) {
        onOwnLines_[depth_] = true;
        NewLine(depth_);
    } else if (later) {
        Put(' ');
    }
}

void JsonText::Begin(char bracket) {
    // Runs while depth_ is still the parent's, because the separator depends on the parent's
    // flags.
    BeforeValue(true);
    Put(bracket);
    assert(depth_ < kMaxDepth);
    ++depth_;
    // An earlier container at this depth may have left its flags set.
    hasMembers_[depth_] = false;
    isObject_[depth_] = bracket == '{';
    onOwnLines_[depth_] = false;
}

void JsonText::End(char bracket) {
    assert(depth_ > 0);
    // Stays false for an empty container, which therefore closes on the same line as {} or [].
    const bool ownLines = onOwnLines_[depth_];
    --depth_;
    if (ownLines) NewLine(depth_);
    Put(bracket);
}

void JsonText::NewLine(int depth) {
    Put('\n');
    for (int i = 0; i < depth; ++i) Put("  ");
}

void JsonText::Put(char c) {
    // A full buffer is emptied only when another character needs room, so the index stays below
    // kBufferBytes.
    if (used_ == kBufferBytes) Flush();
    buffer_[used_++] = c;
}

void JsonText::Put(const char* text) {
    for (; *text != '\0'; ++text) Put(*text);
}

void JsonText::Flush() {
    // After one failed append good_ stays false and the sink is not called again, but used_ is
    // still reset, so callers can keep writing and learn of the failure from Finish.
    if (used_ != 0 && good_) good_ = platform::AppendContent(sink_, buffer_, used_);
    handed_ += used_;
    used_ = 0;
}

}  // namespace qvx::acquisition
