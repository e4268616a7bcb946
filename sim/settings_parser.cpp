// Reads the simulator's settings file with toml++ and checks every key, its type and its range;
// each fault found becomes one line naming the line and the key.
#include <algorithm>
#include <cctype>
#include <string>
#include <type_traits>

#include "board_calls.h"
#include "settings.h"
#include "sim_setting_limits.h"
#include "toml_nesting.h"

// Must stand before the include. Without exceptions toml::parse returns a parse_result that
// ParseSettings tests for failure; with them it would throw and return a plain table, so the error
// handling below would not fit.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
// The nesting is bounded before the parse (toml_nesting.h); these bound toml++'s own count
// where it has one (the nested values from 3.x, the dotted keys in later releases).
#define TOML_MAX_NESTED_VALUES 128
#define TOML_MAX_DOTTED_KEYS_DEPTH 128
#include <toml++/toml.h>

namespace zreb::sim {
namespace {

constexpr std::size_t kMostDevices = 256;  // the find index is 8 bits wide
constexpr uint32_t kDefaultDeviceId = 0x2F31;

// For comparing names without regard to letter case. Each char is taken as unsigned because
// std::toupper is undefined for negative values, which a UTF-8 byte above 127 has where char is
// signed.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A function by its short or its full name, letter case ignored; "ANY" when any is allowed.
std::optional<int32_t> FaultFunction(const std::string& name, bool anyAllowed) {
    // Tested before the lookup, so ANY never reaches FunctionByName. Where ANY is not allowed it
    // goes through the lookup like any other name.
    if (anyAllowed && Upper(name) == "ANY") return kAnyFunction;
    const std::optional<ZrebFunction> function = zreb::FunctionByName(name);
    if (!function) return std::nullopt;
    return static_cast<int32_t>(*function);
}

// Collects the problems of one file, each with the line and the full key it concerns.
class Checker {
  public:
    explicit Checker(std::vector<std::string>& problems) : problems_(problems) {}

    void Problem(const toml::node& node, const std::string& key, const std::string& what) {
        Problem(node.source().begin.line, key, what);
    }
    void Problem(uint32_t line, const std::string& key, const std::string& what) {
        std::string text = "line " + std::to_string(line);
        if (!key.empty()) text += ", key " + key;
        problems_.push_back(text + ": " + what);
    }

    // Empty after a bad value, which has then been reported here, so callers add no message of
    // their own. Both ends of the range are allowed.
    std::optional<uint32_t> Unsigned(const toml::node& node, const std::string& key, uint32_t low,
                                     uint32_t high) {
        const auto* value = node.as_integer();
        // A null value is a node of another type: 48000.0 or "48000" is refused, not converted.
        // The compare is done in the 64 bits of a TOML integer, so -1 is below low and 4294967296
        // above any high; only then is the cast to 32 bits lossless.
        if (value == nullptr || value->get() < low || value->get() > high) {
            Problem(node, key,
                    "must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) +
                        (value ? ", not " + std::to_string(value->get()) : ""));
            return std::nullopt;
        }
        return static_cast<uint32_t>(value->get());
    }

    std::optional<bool> Boolean(const toml::node& node, const std::string& key) {
        const auto* value = node.as_boolean();
        if (value == nullptr) Problem(node, key, "must be true or false");
        return value ? std::optional<bool>(value->get()) : std::nullopt;
    }

    std::optional<std::string> Text(const toml::node& node, const std::string& key) {
        const auto* value = node.as_string();
        if (value == nullptr) Problem(node, key, "must be a quoted text");
        return value ? std::optional<std::string>(value->get()) : std::nullopt;
    }

    // Reports one problem at most: Text speaks for a value that is no text, and the message below
    // for a text that names no function.
    std::optional<int32_t> Function(const toml::node& node, const std::string& key,
                                    bool anyAllowed) {
        const std::optional<std::string> name = Text(node, key);
        if (!name) return std::nullopt;
        const std::optional<int32_t> function = FaultFunction(*name, anyAllowed);
        if (!function) {
            Problem(node, key,
                    "\"" + *name + "\" names no board-access function (DMA_TRANSFER or " +
                        "PlxPci_DmaTransferUserBuffer" + (anyAllowed ? ", or ANY)" : ")"));
        }
        return function;
    }

    void Unknown(const toml::node& node, const std::string& key, const char* known) {
        Problem(node, key, std::string("unknown key (known here: ") + known + ")");
    }

  private:
    // Borrowed: the list must outlive the checker. Its being empty is the only sign of success, so
    // a reader that drops or defaults a value must have added a line here.
    std::vector<std::string>& problems_;
};

// The full key for messages: "device[2]" and "bus" give "device[2].bus".
std::string Join(const std::string& table, std::string_view key) {
    return table.empty() ? std::string(key) : table + "." + std::string(key);
}

// A [board] key, or one of a device's; false when the key is none of them.
bool BoardKey(Checker& check, std::string_view key, const toml::node& node, const std::string& name,
              BoardOverrides& board) {
    // A bad value leaves the setting unset and still returns true below, because the key is known.
    // Returning false would make the caller report it a second time, as an unknown key.
    if (key == "sample_rate") {
        board.sampleRate = check.Unsigned(node, name, 0, kMaxSampleRate);
    } else if (key == "data") {
        const std::optional<std::string> mode = check.Text(node, name);
        // A value that is no text leaves mode empty, which equals none of the three names; the
        // last test then keeps quiet, as Text has already reported it. The names are matched with
        // their letter case.
        if (mode == std::optional<std::string>("pattern"))
            board.dataMode = SIM_DATA_PATTERN;
        else if (mode == std::optional<std::string>("sine"))
            board.dataMode = SIM_DATA_SINE;
        else if (mode == std::optional<std::string>("ramp"))
            board.dataMode = SIM_DATA_RAMP;
        else if (mode)
            check.Problem(node, name, "must be \"pattern\", \"sine\" or \"ramp\"");
    } else if (key == "autocal_ms") {
        board.autocalMs = check.Unsigned(node, name, 0, kMaxAutocalMs);
    } else if (key == "autocal_passes") {
        board.autocalPasses = check.Boolean(node, name);
    } else if (key == "fifo_words") {
        board.fifoWords = check.Unsigned(node, name, kMinFifoWords, kMaxFifoWords);
    } else {
        return false;
    }
    return true;
}

// Only the text of the message. It has to be kept in step with the keys BoardKey compares, as
// nothing ties the two together.
constexpr const char* kBoardKeys = "sample_rate, data, autocal_ms, autocal_passes, fifo_words";

void ReadBoard(Checker& check, const toml::table& table, const std::string& name,
               BoardOverrides& board) {
    for (const auto& [key, node] : table) {
        if (!BoardKey(check, key.str(), node, Join(name, key.str()), board)) {
            check.Unknown(node, Join(name, key.str()), kBoardKeys);
        }
    }
}

std::optional<DeviceSetting> ReadDevice(Checker& check, const toml::table& table,
                                        const std::string& name, std::size_t position) {
    // The last value follows the table's place, for a table that does not set it: the first gets
    // 1, the fifteenth 15, the sixteenth 0, and the seventeenth 1 again.
    DeviceSetting device{
        {0, kDefaultDeviceId, 0, 0, 0, static_cast<uint32_t>((position + 1) & 0xF)}, {}};
    DeviceIdentity& id = device.identity;
    bool vendor = false, bus = false, slot = false, good = true;
    // Stores a checked value in a field of whatever integer type and tells whether there was one.
    // A single bad value clears good for the rest of the table; the [board] keys do not pass
    // through here and leave it alone.
    auto take = [&](auto& field, std::optional<uint32_t> value) {
        if (value) field = static_cast<std::remove_reference_t<decltype(field)>>(*value);
        good = good && value.has_value();
        return value.has_value();
    };
    for (const auto& [key, node] : table) {
        const std::string_view k = key.str();
        const std::string full = Join(name, k);
        if (k == "vendor")
            vendor = take(id.vendorId, check.Unsigned(node, full, 0, 0xFFFF));
        else if (k == "device_id")
            take(id.deviceId, check.Unsigned(node, full, 0, 0xFFFF));
        else if (k == "bus")
            bus = take(id.bus, check.Unsigned(node, full, 0, 0xFF));
        else if (k == "slot")
            slot = take(id.slot, check.Unsigned(node, full, 0, 0xFF));
        else if (k == "subsystem_id")
            take(id.subsystemId, check.Unsigned(node, full, 0, 0xFFFF));
        else if (k == "tag")
            take(id.tag, check.Unsigned(node, full, 0, 15));
        else if (!BoardKey(check, k, node, full, device.board)) {
            check.Unknown(node, full,
                          "vendor, device_id, bus, slot, subsystem_id, tag, and the [board] keys");
        }
    }
    // Looked for after the loop, as keys may come in any order. Only the first one missing is
    // named.
    const char* missing = !vendor ? "vendor" : !bus ? "bus" : !slot ? "slot" : nullptr;
    // A required key with a bad value also looks missing, so after a bad value nothing more is
    // said. The incomplete device is then returned, which does no harm: LoadFile applies nothing
    // when there are problems.
    if (missing != nullptr && good) {
        check.Problem(table.source().begin.line, name, std::string("needs a key ") + missing);
        return std::nullopt;
    }
    return device;
}

// The fault or delay tables: every one needs a function.
void ReadFault(Checker& check, const toml::table& table, const std::string& name,
               std::vector<FaultSetting>& faults) {
    FaultSetting fault{0, 1, false, 0};
    // These note that the key was there, not that its value was good. A bad value is reported once
    // by the checker and is not called missing as well.
    bool function = false, status = false;
    for (const auto& [key, node] : table) {
        const std::string_view k = key.str();
        const std::string full = Join(name, k);
        if (k == "function") {
            const auto value = check.Function(node, full, true);
            if (value) fault.function = *value;
            function = true;
        } else if (k == "countdown") {
            // Starts at 1, which is also the countdown when the key is absent.
            fault.countdown = check.Unsigned(node, full, 1, 0xFFFFFFFFu).value_or(1);
        } else if (k == "persistent") {
            fault.persistent = check.Boolean(node, full).value_or(false);
        } else if (k == "status") {
            fault.status = check.Unsigned(node, full, 0, 0xFFFFFFFFu).value_or(0);
            status = true;
        } else {
            check.Unknown(node, full, "function, countdown, persistent, status");
        }
    }
    if (!function || !status) {
        check.Problem(table.source().begin.line, name,
                      std::string("needs a key ") + (!function ? "function" : "status"));
        return;
    }
    // Apply passes only the countdown and status to InjectFaultAnyCall, so a persistent flag would
    // be lost without a word. An explicit persistent = false is accepted.
    if (fault.function == kAnyFunction && fault.persistent) {
        check.Problem(table.source().begin.line, name,
                      "persistent is not available for ANY: name one function");
        return;
    }
    faults.push_back(fault);
}

void ReadDelay(Checker& check, const toml::table& table, const std::string& name,
               std::vector<DelaySetting>& delays) {
    DelaySetting delay{0, 0};
    bool function = false, ms = false;
    for (const auto& [key, node] : table) {
        const std::string_view k = key.str();
        const std::string full = Join(name, k);
        if (k == "function") {
            // ANY is refused here: a delay is set for one named function. The 0 after a bad name
            // is a filler that is not applied, since the problem stops the file.
            delay.function = check.Function(node, full, false).value_or(0);
            function = true;
        } else if (k == "ms") {
            delay.ms = check.Unsigned(node, full, 0, kMaxCallDelayMs).value_or(0);
            ms = true;
        } else {
            check.Unknown(node, full, "function, ms");
        }
    }
    if (!function || !ms) {
        check.Problem(table.source().begin.line, name,
                      std::string("needs a key ") + (!function ? "function" : "ms"));
        return;
    }
    delays.push_back(delay);
}

// An array of tables ([[device]]), each handed to read with its name ("device[2]").
template <class Read>
void ReadTables(Checker& check, const toml::node& node, const std::string& key, Read read) {
    const toml::array* array = node.as_array();
    // toml++ says no for an empty array, so that case is let through by the second test and reads
    // no tables. A single [device] table, or an array mixing tables with other values, is refused.
    if (array == nullptr || !array->is_array_of_tables()) {
        if (array == nullptr || !array->empty()) {
            check.Problem(node, key, "must be written as [[" + key + "]] tables");
            return;
        }
    }
    std::size_t position = 0;
    for (const toml::node& element : *array) {
        // as_table cannot be null here, as every element was found to be a table above. Names
        // count from 1 and position from 0.
        read(*element.as_table(), key + "[" + std::to_string(position + 1) + "]", position);
        ++position;
    }
}

}  // namespace

// Stops at once when the text is too deep or not TOML; after that it goes on past each fault, so
// one load lists them all. With problems present the settings may be half filled and must not be
// used.
ParsedSettings ParseSettings(std::string_view text, const std::string& fileName) {
    ParsedSettings parsed;
    Checker check(parsed.problems);
    // Has to come before toml::parse, which would itself descend into the nesting.
    if (const std::optional<NestingFault> deep = NestingFaultOf(text)) {
        check.Problem(deep->line, "",
                      deep->broken ? "not valid TOML here, and what follows could nest deeper "
                                     "than " +
                                         std::to_string(kMostTomlNesting) + " levels"
                                   : "nested deeper than " + std::to_string(kMostTomlNesting) +
                                         " levels (tables, dotted keys, arrays and inline "
                                         "tables together)");
        return parsed;
    }
    toml::parse_result result = toml::parse(text, fileName);
    if (!result) {
        const toml::parse_error& error = result.error();
        check.Problem(error.source().begin.line, "",
                      "not valid TOML: " + std::string(error.description()));
        return parsed;
    }
    RigSettings& settings = parsed.settings;
    // toml++ keeps a table's keys sorted, so problems come in key order and not always in line
    // order. A key given twice is already a parse error.
    for (const auto& [key, node] : result.table()) {
        const std::string k(key.str());
        if (k == "board") {
            if (const toml::table* table = node.as_table()) {
                ReadBoard(check, *table, k, settings.board);
            } else {
                check.Problem(node, k, "must be a [board] table");
            }
        } else if (k == "device") {
            // Set even if no table follows: "device = []" means a rig without devices, while
            // leaving the key out keeps the default ones.
            settings.devices.emplace();
            ReadTables(check, node, k,
                       [&](const toml::table& t, const std::string& n, std::size_t position) {
                           if (auto device = ReadDevice(check, t, n, position)) {
                               settings.devices->push_back(*device);
                           }
                       });
            // 256 devices pass, with indexes 0 to 255; the 257th is refused.
            if (settings.devices->size() > kMostDevices) {
                check.Problem(node, k, "more than 256 devices");
            }
        } else if (k == "fault") {
            ReadTables(check, node, k,
                       [&](const toml::table& t, const std::string& n, std::size_t) {
                           ReadFault(check, t, n, settings.faults);
                       });
        } else if (k == "delay") {
            ReadTables(check, node, k,
                       [&](const toml::table& t, const std::string& n, std::size_t) {
                           ReadDelay(check, t, n, settings.delays);
                       });
        } else if (k == "replay") {
            settings.replay = check.Text(node, k);
            // Kept because the trace is opened later, by LoadFile, which names this line if the
            // trace cannot be read.
            settings.replayLine = node.source().begin.line;
            // An empty name would be joined to the settings file's folder by BesideFile and so
            // name the folder itself.
            if (settings.replay && settings.replay->empty()) {
                check.Problem(node, k, "must name a trace file");
            }
        } else {
            check.Unknown(node, k, "board, device, fault, delay, replay");
        }
    }
    return parsed;
}

}  // namespace zreb::sim
