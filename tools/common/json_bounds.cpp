// One pass over the text, skipping strings, counting brackets and looking at integers.
#include "json_bounds.h"

#include <cctype>

namespace qvx::tools {
namespace {

constexpr std::string_view kLargestUnsigned = "18446744073709551615";  // 2^64 - 1
constexpr std::string_view kSmallestSigned = "9223372036854775808";    // -(2^63), unsigned

bool Digit(char c) { return c >= '0' && c <= '9'; }

// An integer's digits (no sign) against the largest allowed, both without leading zeros.
bool DigitsWithin(std::string_view digits, std::string_view largest) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits.size() < largest.size() || (digits.size() == largest.size() && digits <= largest);
}

// The value of four hexadecimal digits at text[at], or -1.
long Hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c)) return -1;
        value = value * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return value;
}

class Scan {
  public:
    Scan(std::string_view text, std::string& error) : text_(text), error_(error) {}

    bool Fail(const std::string& what) {
        error_ = what + " (line " + std::to_string(line_) + ")";
        return false;
    }

    // From the opening quote to past the closing one.
    bool String() {
        for (++at_; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\n') ++line_;
            if (c != '\\' || at_ + 1 >= text_.size()) continue;
            ++at_;
            if (text_[at_] != 'u') continue;
            const long unit = Hex4(text_, at_ + 1);
            if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail("a lone surrogate \\u escape");
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const bool paired = at_ + 6 < text_.size() && text_[at_ + 5] == '\\' &&
                                    text_[at_ + 6] == 'u' && Hex4(text_, at_ + 7) >= 0xDC00 &&
                                    Hex4(text_, at_ + 7) <= 0xDFFF;
                if (!paired) return Fail("a lone surrogate \\u escape");
                at_ += 6;
            }
            at_ += 4;
        }
        return true;  // unterminated: the parser says so
    }

    bool Number() {
        const bool negative = text_[at_] == '-';
        const std::size_t first = negative ? at_ + 1 : at_;
        std::size_t end = first;
        while (end < text_.size() && Digit(text_[end])) ++end;
        const bool integer =
            end >= text_.size() || (text_[end] != '.' && text_[end] != 'e' && text_[end] != 'E');
        if (integer && end > first &&
            !DigitsWithin(text_.substr(first, end - first),
                          negative ? kSmallestSigned : kLargestUnsigned)) {
            return Fail("an integer outside -2^63 .. 2^64-1");
        }
        while (end < text_.size() &&
               (Digit(text_[end]) || text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E' ||
                text_[end] == '+' || text_[end] == '-')) {
            ++end;
        }
        at_ = end;
        return true;
    }

    bool Run(std::size_t maxDepth) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            return Fail("a byte order mark (U+FEFF) before the text");
        }
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                if (!String()) return false;
                continue;
            }
            if (c == '-' || Digit(c)) {
                if (!Number()) return false;
                continue;
            }
            if (c == '[' || c == '{') {
                if (++depth > maxDepth) {
                    return Fail("nesting deeper than " + std::to_string(maxDepth) + " levels");
                }
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            } else if (c == '\n') {
                ++line_;
            }
            ++at_;
        }
        return true;
    }

  private:
    std::string_view text_;
    std::string& error_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

bool CheckJsonBounds(std::string_view text, std::string& error, std::size_t maxDepth) {
    return Scan(text, error).Run(maxDepth);
}

}  // namespace qvx::tools
