// A scan of TOML's structure alone: keys, headers, strings, arrays and inline tables, each
// value's depth from the root. It checks nothing else; the parser does that afterwards.
#include "toml_nesting.h"

#include <vector>

namespace zreb::sim {
namespace {

bool BareKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// What the scan found: a depth past the limit, text it cannot follow, or the end.
enum class Outcome { kTooDeep, kLost, kEnd };

class NestingScan {
  public:
    NestingScan(std::string_view text, uint32_t most) : text_(text), most_(most) {}

    Outcome Run() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;  // a UTF-8 byte order mark
        uint32_t tableDepth = 0;
        while (at_ < text_.size()) {
            SkipBlanks();
            if (SkipLineEnd() || SkipComment()) continue;
            if (Peek() == '[') {
                ++at_;
                const bool arrayOfTables = Peek() == '[';
                if (arrayOfTables) ++at_;
                SkipBlanks();
                const uint32_t parts = Key();
                SkipBlanks();
                if (parts == 0 || !Take(']') || (arrayOfTables && !Take(']'))) {
                    return Outcome::kLost;
                }
                // An array of tables holds its tables one level further down.
                tableDepth = parts + (arrayOfTables ? 1 : 0);
                depth_ = tableDepth;
                if (tableDepth > most_) return Outcome::kTooDeep;
                continue;
            }
            const uint32_t parts = Key();
            SkipBlanks();
            if (parts == 0 || !Take('=')) return Outcome::kLost;
            const Outcome value = Value(tableDepth + parts);
            if (value != Outcome::kEnd) return value;
        }
        return Outcome::kEnd;
    }

    uint32_t Line() const { return line_; }
    std::size_t At() const { return at_; }
    // The depth of the value or table met last.
    uint32_t Depth() const { return depth_; }

  private:
    struct Open {
        char closer;     // ']' or '}'
        uint32_t depth;  // the array's or inline table's own depth
    };

    char Peek(std::size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    void SkipBlanks() {
        while (Peek() == ' ' || Peek() == '\t') ++at_;
    }
    bool SkipLineEnd() {
        if (Peek() == '\r' && Peek(1) == '\n') ++at_;
        if (!Take('\n')) return false;
        ++line_;
        return true;
    }
    bool SkipComment() {
        if (Peek() != '#') return false;
        while (at_ < text_.size() && Peek() != '\n') ++at_;
        return true;
    }
    // Blanks, line ends and comments, as arrays allow between their values.
    void SkipSpace() {
        for (;;) {
            SkipBlanks();
            if (!SkipLineEnd() && !SkipComment()) return;
        }
    }

    // A quoted string of either kind, one line or several; false when it does not end.
    bool SkipString(bool multiLineAllowed) {
        const char quote = Peek();
        const bool multiLine = Peek(1) == quote && Peek(2) == quote;
        if (multiLine && !multiLineAllowed) return false;
        at_ += multiLine ? 3 : 1;
        while (at_ < text_.size()) {
            const char c = Peek();
            if (c == '\\' && quote == '"') {
                at_ += 2;
                if (at_ <= text_.size() && text_[at_ - 1] == '\n') ++line_;
                continue;
            }
            if (c == '\n') {
                if (!multiLine) return false;
                ++line_;
            }
            if (c == quote && (!multiLine || (Peek(1) == quote && Peek(2) == quote))) {
                at_ += multiLine ? 3 : 1;
                // Up to two quotes of the content may stand right before the closing three.
                for (int extra = 0; multiLine && extra < 2 && Peek() == quote; ++extra) ++at_;
                return true;
            }
            ++at_;
        }
        return false;
    }

    // A dotted key's parts; 0 when no key stands here.
    uint32_t Key() {
        uint32_t parts = 0;
        for (;;) {
            if (Peek() == '"' || Peek() == '\'') {
                if (!SkipString(false)) return 0;
            } else if (BareKeyChar(Peek())) {
                while (BareKeyChar(Peek())) ++at_;
            } else {
                return 0;
            }
            ++parts;
            SkipBlanks();
            if (!Take('.')) return parts;
            SkipBlanks();
        }
    }

    // Anything else: a number, a date, a boolean, up to what may follow a value.
    void SkipScalar() {
        while (at_ < text_.size()) {
            const char c = Peek();
            if (c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r') return;
            ++at_;
        }
    }

    // One value at `depth`, with every array and inline table inside it.
    Outcome Value(uint32_t depth) {
        std::vector<Open> open;
        for (;;) {
            depth_ = depth;
            if (depth > most_) return Outcome::kTooDeep;
            SkipBlanks();
            const char c = Peek();
            if (c == '"' || c == '\'') {
                if (!SkipString(true)) return Outcome::kLost;
            } else if (c == '[') {
                ++at_;
                SkipSpace();
                if (!Take(']')) {
                    open.push_back({']', depth});
                    ++depth;
                    continue;
                }
            } else if (c == '{') {
                ++at_;
                SkipBlanks();
                if (!Take('}')) {
                    open.push_back({'}', depth});
                    const uint32_t parts = InlineKey();
                    if (parts == 0) return Outcome::kLost;
                    depth += parts;
                    continue;
                }
            } else {
                SkipScalar();
            }
            // The value is whole: what follows it in the arrays and tables it stands in.
            for (;;) {
                if (open.empty()) return Outcome::kEnd;
                const Open inner = open.back();
                if (inner.closer == ']') SkipSpace();
                if (inner.closer == '}') SkipBlanks();
                if (Take(inner.closer)) {
                    open.pop_back();
                    continue;
                }
                if (!Take(',')) return Outcome::kLost;
                if (inner.closer == ']') {
                    SkipSpace();
                    if (Take(']')) {  // a comma may end an array
                        open.pop_back();
                        continue;
                    }
                    depth = inner.depth + 1;
                } else {
                    const uint32_t parts = InlineKey();
                    if (parts == 0) return Outcome::kLost;
                    depth = inner.depth + parts;
                }
                break;
            }
        }
    }

    // A key and its '=' inside an inline table; 0 when there is none.
    uint32_t InlineKey() {
        SkipBlanks();
        const uint32_t parts = Key();
        SkipBlanks();
        return parts != 0 && Take('=') ? parts : 0;
    }

    std::string_view text_;
    uint32_t most_;
    std::size_t at_ = 0;
    uint32_t line_ = 1;
    uint32_t depth_ = 0;
};

// What a text the scan cannot follow could still nest: every bracket, brace and dot after it
// taken for a level. Far above what it really holds, so it only keeps a broken text that could
// be deep away from the parser; the parser refuses a broken text where it breaks.
uint64_t MostNestingIn(std::string_view rest) {
    uint64_t levels = 1;
    for (const char c : rest) levels += c == '[' || c == '{' || c == '.' ? 1 : 0;
    return levels;
}

}  // namespace

std::optional<NestingFault> NestingFaultOf(std::string_view text, uint32_t most) {
    NestingScan scan(text, most);
    switch (scan.Run()) {
        case Outcome::kTooDeep:
            return NestingFault{scan.Line(), false};
        case Outcome::kLost:
            // Where the scan loses its way the parser stops too, and names the fault; only a
            // rest that could still be too deep is kept from it.
            if (scan.Depth() + MostNestingIn(text.substr(scan.At())) > most) {
                return NestingFault{scan.Line(), true};
            }
            return std::nullopt;
        case Outcome::kEnd:
            break;
    }
    return std::nullopt;
}

}  // namespace zreb::sim
