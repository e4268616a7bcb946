// Reading a layout declaration: every key of layout.X.* is known, every value checked, and
// every problem named, so that a mistyped key or a mask that cannot be meant never decodes a
// word.
#include "channel_layout.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace qvx::tools {
namespace {

const char* const kKeys[] = {"channels", "channel_names", "value_mask", "value_shift", "signed",
                             "scale",    "offset",        "unit",       "tag_mask",    "tag_shift"};

// A whole number in decimal or, with 0x, hexadecimal.
std::optional<uint64_t> WholeNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    uint64_t value = 0;
    const auto [at, failed] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (begin == end || failed != std::errc() || at != end) return std::nullopt;
    return value;
}

std::optional<double> FiniteNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, failed] = std::from_chars(text.data(), end, value);
    if (text.empty() || failed != std::errc() || at != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> Boolean(const std::string& text) {
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return std::nullopt;
}

bool PrintableText(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') return false;
    }
    return true;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A mask of one run of bits, with a shift that keeps all of them: the field is mask >> shift.
bool SoundField(uint32_t mask, uint32_t shift) {
    if (mask == 0 || shift > 31) return false;
    const uint32_t lowest = static_cast<uint32_t>(std::countr_zero(mask));
    const uint32_t run = mask >> lowest;
    return shift <= lowest && (run & (run + 1)) == 0;
}

class Reader {
  public:
    Reader(const std::map<std::string, std::string>& properties, int board)
        : properties_(properties), prefix_(LayoutPrefix(board)) {}

    const std::string* Text(const char* key) const {
        const auto found = properties_.find(prefix_ + key);
        return found == properties_.end() ? nullptr : &found->second;
    }
    void Problem(const char* key, const std::string& what) {
        problems.push_back(prefix_ + key + ": " + what);
    }
    template <typename T, typename Parse>
    void Read(const char* key, T& into, Parse parse, const char* expected) {
        const std::string* text = Text(key);
        if (text == nullptr) return;
        if (const auto value = parse(*text)) {
            into = static_cast<T>(*value);
        } else {
            Problem(key, "\"" + *text + "\" is not " + expected);
        }
    }
    void ReadMask(const char* key, uint32_t& into) {
        Read(
            key, into,
            [](const std::string& text) -> std::optional<uint32_t> {
                const auto value = WholeNumber(text);
                if (!value || *value > 0xFFFFFFFFu) return std::nullopt;
                return static_cast<uint32_t>(*value);
            },
            "a 32-bit mask (decimal or 0x hexadecimal)");
    }
    void ReadShift(const char* key, uint32_t& into) {
        Read(
            key, into,
            [](const std::string& text) -> std::optional<uint32_t> {
                const auto value = WholeNumber(text);
                if (!value || *value > 31) return std::nullopt;
                return static_cast<uint32_t>(*value);
            },
            "a shift of 0 to 31 bits");
    }
    void UnknownKeys() {
        for (auto it = properties_.lower_bound(prefix_);
             it != properties_.end() && it->first.compare(0, prefix_.size(), prefix_) == 0; ++it) {
            const std::string key = it->first.substr(prefix_.size());
            bool known = false;
            for (const char* name : kKeys) known = known || key == name;
            if (!known) problems.push_back(it->first + ": not a layout key");
        }
    }
    bool Declared() const {
        const auto first = properties_.lower_bound(prefix_);
        return first != properties_.end() && first->first.compare(0, prefix_.size(), prefix_) == 0;
    }

    std::vector<std::string> problems;

  private:
    const std::map<std::string, std::string>& properties_;
    std::string prefix_;
};

void ReadNames(Reader& reader, ChannelLayout& layout) {
    const std::string* text = reader.Text("channel_names");
    if (text == nullptr) {
        for (uint32_t channel = 0; channel < layout.channels; ++channel) {
            layout.names.push_back("ch" + std::to_string(channel));
        }
        return;
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text->find(',', start);
        names.push_back(Trimmed(text->substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (names.size() != layout.channels) {
        reader.Problem("channel_names", std::to_string(names.size()) + " names for " +
                                            std::to_string(layout.channels) + " channels");
        return;
    }
    std::set<std::string> seen;
    for (const std::string& name : names) {
        if (name.empty() || name.size() > kMaxChannelNameBytes || !PrintableText(name)) {
            reader.Problem("channel_names",
                           "a name must be 1 to 64 bytes without quotes or control characters");
            return;
        }
        if (!seen.insert(name).second) {
            reader.Problem("channel_names", "\"" + name + "\" is named twice");
            return;
        }
    }
    layout.names = std::move(names);
}

// The shift defaults to the mask's lowest bit: the field then lies at the bottom.
void ReadField(Reader& reader, const char* maskKey, const char* shiftKey, uint32_t& mask,
               uint32_t& shift) {
    reader.ReadMask(maskKey, mask);
    if (mask != 0) shift = static_cast<uint32_t>(std::countr_zero(mask));
    reader.ReadShift(shiftKey, shift);
    const bool maskGiven = reader.Text(maskKey) != nullptr;
    if ((maskGiven || mask != 0) && !SoundField(mask, shift)) {
        reader.Problem(maskGiven ? maskKey : shiftKey,
                       "the mask must be one run of bits at or above the shift");
    }
}

}  // namespace

uint32_t ChannelLayout::ValueBits() const {
    return 32u - static_cast<uint32_t>(std::countl_zero(valueMask >> valueShift));
}

std::string ShortestNumber(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string LayoutPrefix(int board) { return board == 0 ? "layout.A." : "layout.B."; }

LayoutDeclaration ParseChannelLayout(const std::map<std::string, std::string>& properties,
                                     int board) {
    LayoutDeclaration declaration;
    Reader reader(properties, board);
    declaration.declared = reader.Declared();
    if (!declaration.declared) return declaration;
    reader.UnknownKeys();
    ChannelLayout layout;
    reader.Read(
        "channels", layout.channels,
        [](const std::string& text) -> std::optional<uint32_t> {
            const auto value = WholeNumber(text);
            if (!value || *value < 1 || *value > kMaxLayoutChannels) return std::nullopt;
            return static_cast<uint32_t>(*value);
        },
        "a channel count from 1 to 1024");
    ReadNames(reader, layout);
    ReadField(reader, "value_mask", "value_shift", layout.valueMask, layout.valueShift);
    reader.Read("signed", layout.isSigned, Boolean, "true or false");
    reader.Read(
        "scale", layout.scale,
        [](const std::string& text) -> std::optional<double> {
            const auto value = FiniteNumber(text);
            return value && *value != 0 ? value : std::nullopt;
        },
        "a finite number other than 0");
    reader.Read("offset", layout.offset, FiniteNumber, "a finite number");
    if (const std::string* unit = reader.Text("unit")) {
        if (unit->size() > kMaxUnitBytes || !PrintableText(*unit)) {
            reader.Problem("unit", "must be at most 64 bytes without quotes or control characters");
        } else {
            layout.unit = *unit;
        }
    }
    ReadField(reader, "tag_mask", "tag_shift", layout.tagMask, layout.tagShift);
    if (reader.Text("tag_shift") != nullptr && reader.Text("tag_mask") == nullptr) {
        reader.Problem("tag_shift", "given without a tag_mask");
    }
    if (layout.tagMask != 0 && (layout.tagMask & layout.valueMask) != 0) {
        reader.Problem("tag_mask", "overlaps the value_mask");
    }
    if (layout.tagMask != 0 && SoundField(layout.tagMask, layout.tagShift) &&
        (layout.tagMask >> layout.tagShift) < layout.channels - 1) {
        reader.Problem("tag_mask", "cannot carry channel " + std::to_string(layout.channels - 1));
    }
    declaration.problems = std::move(reader.problems);
    if (declaration.problems.empty()) declaration.layout = std::move(layout);
    return declaration;
}

std::vector<std::pair<std::string, std::string>> LayoutProperties(const ChannelLayout& layout,
                                                                  int board) {
    const std::string prefix = LayoutPrefix(board);
    const auto hex = [](uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", value);
        return std::string(text);
    };
    std::string names;
    for (const std::string& name : layout.names) names += (names.empty() ? "" : ",") + name;
    std::vector<std::pair<std::string, std::string>> properties = {
        {prefix + "channels", std::to_string(layout.channels)},
        {prefix + "channel_names", names},
        {prefix + "value_mask", hex(layout.valueMask)},
        {prefix + "value_shift", std::to_string(layout.valueShift)},
        {prefix + "signed", layout.isSigned ? "true" : "false"},
        {prefix + "scale", ShortestNumber(layout.scale)},
        {prefix + "offset", ShortestNumber(layout.offset)},
    };
    if (!layout.unit.empty()) properties.push_back({prefix + "unit", layout.unit});
    if (layout.HasTag()) {
        properties.push_back({prefix + "tag_mask", hex(layout.tagMask)});
        properties.push_back({prefix + "tag_shift", std::to_string(layout.tagShift)});
    }
    return properties;
}

std::string LayoutBlockContradiction(const ChannelLayout& layout, int board, uint32_t blockWords) {
    if (blockWords % layout.channels == 0) return "";
    return LayoutPrefix(board) + "channels: " + std::to_string(layout.channels) +
           " channels do not divide board " + (board == 0 ? "A" : "B") + "'s blocks of " +
           std::to_string(blockWords) + " words";
}

void ChannelTagCheck::Check(const WordPosition& at, const uint32_t* words, uint32_t count) {
    if (!layout_.HasTag()) return;
    uint32_t channel = layout_.ChannelAt(at.offset);
    for (uint32_t i = 0; i < count; ++i) {
        if (layout_.Tag(words[i]) != channel) {
            if (mismatches_++ == 0) {
                first_ = WordPosition{at.record, at.board, at.offset + i};
                firstWord_ = words[i];
            }
        }
        if (++channel == layout_.channels) channel = 0;
    }
    checked_ += count;
}

std::string ChannelTagCheck::Describe(int board) const {
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", firstWord_);
    return LayoutPrefix(board) + "tag_mask: " + std::to_string(mismatches_) + " of " +
           std::to_string(checked_) + " words carry another channel's tag; the first at record " +
           std::to_string(first_.record) + ", offset " + std::to_string(first_.offset) +
           ": channel " + std::to_string(layout_.ChannelAt(first_.offset)) + " expected, tag " +
           std::to_string(layout_.Tag(firstWord_)) + " found (word " + word + ")";
}

}  // namespace qvx::tools
