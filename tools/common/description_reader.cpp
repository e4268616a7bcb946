// Reading a run description with nlohmann-json: strict on what splits the records and names
// the files, lenient on what only informs.
#include "description_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "input_file.h"
#include "json_bounds.h"

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the JSON text of a run description into a RunDescription. LoadRunDescription reads the
// file and hands its text to ParseRunDescription, which checks integer ranges over the whole tree,
// settles the format version, then fills the layout, the files and the informative fields in that
// order. Each step writes into the same run object and relies on what earlier steps left there:
// the layout needs the version, and the file check needs the layout. Steps that can refuse return
// false with a reason in error, and JSON exceptions from them are turned into the same kind of
// failure in one place. ThresholdLayout, Board and Interrupted later answer from the filled
// object.
constexpr int64_t kMaxBlockWords = 0x8000;  // InputThreshold 0x7FFF + 1
// The library keeps paths of up to 4096 bytes, its terminator included.
constexpr std::size_t kMaxRunFilePathBytes = 4095;

// The integers the reader keeps, each within the range of what holds it; a description with
// one outside is refused (the Python package's reader takes the same table).
struct IntegerRange {
    const char* key;
    // Signed while most is unsigned, so one row can hold both a negative lower bound and the full
    // uint64_t range.
    int64_t least;
    uint64_t most;
};
constexpr int64_t kInt32Least = std::numeric_limits<int32_t>::min();
constexpr uint64_t kInt32Most = std::numeric_limits<int32_t>::max();
constexpr uint64_t kUInt32Most = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kUInt64Most = std::numeric_limits<uint64_t>::max();
// These bounds are what make the later static_cast<int> of board_a and board_b lossless. A new
// field that is narrowed after reading needs a row here too.
constexpr IntegerRange kRunIntegers[] = {
    {"board_a", 0, kInt32Most},
    {"board_b", 0, kInt32Most},
    {"log_depth", 0, kUInt32Most},
    {"input_mode", kInt32Least, kInt32Most},  // qvx-run/1
};
constexpr IntegerRange kBoardIntegers[] = {
    {"number", 0, kInt32Most}, {"bus", 0, kInt32Most}, {"slot", 0, kInt32Most}};
constexpr IntegerRange kRecordBoardIntegers[] = {{"number", 0, kInt32Most},
                                                 {"input_threshold", 0, kUInt32Most},
                                                 {"input_mode", kInt32Least, kInt32Most}};

// The parser stores a non-negative integer as unsigned, and that branch tests only the upper
// bound, so least has to be 0 or below. For -5 against the int32 range the signed branch passes at
// the "< 0" test. Without that test the cast would make -5 a huge unsigned number and refuse it.
bool Within(const json& value, int64_t least, uint64_t most) {
    if (value.is_number_unsigned()) return value.get<uint64_t>() <= most;
    return value.get<int64_t>() >= least &&
           (value.get<int64_t>() < 0 || static_cast<uint64_t>(value.get<int64_t>()) <= most);
}

bool CheckInteger(const json& value, const std::string& name, int64_t least, uint64_t most,
                  std::string& error) {
    // A value that is not an integer passes, because this judges range and not type; the later
    // readers decide whether a wrong type is fatal or ignored. The type test must come first,
    // since Within would throw on a string. A board_a of -1 gives "board_a is -1, outside 0 ..
    // 2147483647".
    if (!value.is_number_integer() || Within(value, least, most)) return true;
    error = name + " is " + value.dump() + ", outside " + std::to_string(least) + " .. " +
            std::to_string(most);
    return false;
}

// N is deduced from the table, so rows can be added without touching the callers. A missing key
// passes, as does an object that is not one. The prefix only serves the message, as in
// "boards[].slot".
template <std::size_t N>
bool CheckIntegers(const json& object, const IntegerRange (&ranges)[N], const std::string& prefix,
                   std::string& error) {
    if (!object.is_object()) return true;
    for (const IntegerRange& range : ranges) {
        const auto found = object.find(range.key);
        if (found != object.end() &&
            !CheckInteger(*found, prefix + range.key, range.least, range.most, error)) {
            return false;
        }
    }
    return true;
}

// Applies one table to each element of the list under key and stops at the first element out of
// range. A missing key or a value that is no list passes, as these lists are optional.
template <std::size_t N>
bool CheckEachIntegers(const json& root, const char* key, const IntegerRange (&ranges)[N],
                       std::string& error) {
    const auto list = root.find(key);
    if (list == root.end() || !list->is_array()) return true;
    for (const json& entry : *list) {
        if (!CheckIntegers(entry, ranges, std::string(key) + "[].", error)) return false;
    }
    return true;
}

// Runs before the format is known, so the keys of both versions are checked whichever one the
// description claims. It covers the whole tree before any field is stored, which lets the readers
// below convert these integers without checking them again.
bool CheckIntegerRanges(const json& root, std::string& error) {
    if (!CheckIntegers(root, kRunIntegers, "", error) ||
        !CheckEachIntegers(root, "boards", kBoardIntegers, error) ||
        !CheckEachIntegers(root, "record_boards", kRecordBoardIntegers, error)) {
        return false;
    }
    if (const auto thresholds = root.find("input_threshold");  // qvx-run/1
        thresholds != root.end() && thresholds->is_array()) {
        for (const json& value : *thresholds) {
            if (!CheckInteger(value, "input_threshold[]", 0, kUInt32Most, error)) return false;
        }
    }
    if (const auto status = root.find("status"); status != root.end() && status->is_object()) {
        for (const auto& [name, value] : status->items()) {
            // With the full uint64_t range allowed, the integers this refuses are the negative
            // ones.
            if (!CheckInteger(value, "status." + name, 0, kUInt64Most, error)) return false;
        }
    }
    return true;
}

// Missing, null and wrongly typed values all become "", so a caller cannot tell them from a string
// that is really empty. Where that matters, OptionalString is used.
std::string StringOr(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Keeps "not given" apart from "given but empty". Interrupted depends on this, as it tests whether
// an end was recorded at all.
std::optional<std::string> OptionalString(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// A fraction such as 1.5 counts as not given and yields otherwise; it is not rounded.
int64_t IntegerOr(const json& object, const char* key, int64_t otherwise) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<int64_t>() : otherwise;
}

// One or two block sizes of 1 to 32768 words.
bool ReadBlockSizes(const json& blocks, RecordLayout& layout, const char* what,
                    std::string& error) {
    if (!blocks.is_array() || blocks.empty() || blocks.size() > 2) {
        error = std::string(what) + " must list one or two block sizes";
        return false;
    }
    // The second size stays 0 when only one block is listed, which is how a one-board layout is
    // expressed.
    int64_t sizes[2] = {0, 0};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The type test guards the conversions after it. An unsigned value too large for int64_t
        // turns negative when converted, so the "< 1" test refuses it as well.
        if (!blocks[i].is_number_integer() || blocks[i].get<int64_t>() < 1 ||
            blocks[i].get<int64_t>() > kMaxBlockWords) {
            error = std::string(what) + " holds a size that is not 1 to 32768 words";
            return false;
        }
        sizes[i] = blocks[i].get<int64_t>();
    }
    layout = RecordLayout{static_cast<uint32_t>(sizes[0]), static_cast<uint32_t>(sizes[1])};
    return true;
}

// Each change must fall on a record boundary of the layout before it, in increasing order.
bool ReadLayoutChanges(const json& root, RunDescription& run, std::string& error) {
    // The list starts with the layout from block_words at offset 0, so run.layout must be read
    // before this is called. A description without block_changes, or with an empty list, therefore
    // still ends with one entry.
    run.layoutChanges.push_back(LayoutChange{0, run.layout});
    const auto changes = root.find("block_changes");
    if (changes == root.end() || changes->is_null()) return true;
    if (!changes->is_array()) {
        error = "block_changes must be a list";
        return false;
    }
    for (std::size_t i = 0; i < changes->size(); ++i) {
        const json& entry = (*changes)[i];
        const auto offset = entry.is_object() ? entry.find("word_offset") : entry.end();
        const auto blocks = entry.is_object() ? entry.find("block_words") : entry.end();
        // A parsed number is unsigned only if it is a non-negative integer, so this refuses -1 and
        // 5.0 alike. Both iterators are tested before either is used, and an entry that is no
        // object counts as lacking both keys.
        if (offset == entry.end() || !offset->is_number_unsigned() || blocks == entry.end()) {
            error = "each entry of block_changes needs a word_offset and block_words";
            return false;
        }
        LayoutChange change{offset->get<uint64_t>(), {}};
        if (!ReadBlockSizes(*blocks, change.layout, "block_changes", error)) return false;
        // A layout may change its block sizes during a run but not its number of boards, so
        // two_boards holds for the whole run.
        if (change.layout.TwoBoards() != run.twoBoards) {
            error = "block_changes holds a change between one and two boards";
            return false;
        }
        const LayoutChange& before = run.layoutChanges.back();
        // The first listed change only restates the layout already pushed at offset 0. It is
        // compared and then skipped, since pushing it would put two entries at the same offset.
        if (i == 0) {
            if (change.wordOffset != 0 || change.layout.wordsA != run.layout.wordsA ||
                change.layout.wordsB != run.layout.wordsB) {
                error = "block_changes must begin at word_offset 0 with block_words";
                return false;
            }
            continue;
        }
        // The order test comes first so that the unsigned subtraction cannot wrap. With blocks of
        // 100 and 100 words from offset 0, a change at 1000 is accepted (1000 % 200 is 0) and one
        // at 1050 is refused. The divisor is never 0, because ReadBlockSizes takes no size below
        // 1.
        if (change.wordOffset <= before.wordOffset ||
            (change.wordOffset - before.wordOffset) % before.layout.RecordWords() != 0) {
            error =
                "block_changes holds a word_offset that is not on a record boundary after "
                "the one before";
            return false;
        }
        // This may move the vector's storage, so the reference before must not be used after it.
        run.layoutChanges.push_back(change);
    }
    return true;
}

// The record layout: one or two blocks, each 1 to 32768 words, summing to record_words. A
// qvx-run/2 description written before the first transfer has none (block_words null).
bool ReadLayout(const json& root, RunDescription& run, std::string& error) {
    // at() throws when the key is missing and get<bool>() when the type is wrong. Both are left to
    // the handler in ParseRunDescription, so this must be called from inside its try block.
    run.twoBoards = root.at("two_boards").get<bool>();
    const json& blocks = root.at("block_words");
    // Leaves run.layout and run.layoutChanges empty, and ReadFiles then insists that no file holds
    // words. In version 1 a null goes on to ReadBlockSizes, which refuses it as not being a list.
    if (blocks.is_null() && run.version == 2) {
        const auto changes = root.find("block_changes");
        if (changes != root.end() && changes->is_array() && !changes->empty()) {
            error = "block_changes is given but block_words is null";
            return false;
        }
        return true;
    }
    if (!ReadBlockSizes(blocks, run.layout, "block_words", error)) return false;
    if (run.twoBoards != run.layout.TwoBoards()) {
        error = "two_boards does not match the number of block_words";
        return false;
    }
    const auto recordWords = root.find("record_words");
    // record_words may be left out. If it is there it must agree with the blocks, and a null or a
    // string makes get throw, which refuses the description.
    if (recordWords != root.end() && recordWords->get<int64_t>() != run.layout.RecordWords()) {
        error = "record_words is not the sum of block_words";
        return false;
    }
    return ReadLayoutChanges(root, run, error);
}

bool ReadFiles(const json& root, const std::string& folder, RunDescription& run,
               std::string& error) {
    const json& files = root.at("files");
    if (!files.is_array()) {
        error = "files must be a list";
        return false;
    }
    // Entries are appended in the order listed, and one bad entry refuses the whole description:
    // skipping it would shift the words of every file after it.
    for (const json& entry : files) {
        const auto name = entry.is_object() ? entry.find("path") : entry.end();
        const auto words = entry.is_object() ? entry.find("words") : entry.end();
        if (name == entry.end() || !name->is_string() || name->get<std::string>().empty() ||
            words == entry.end() || !words->is_number_unsigned()) {
            error = "each entry of files needs a path and a word count";
            return false;
        }
        const std::string given = name->get<std::string>();
        // JSON can carry a NUL inside a string, but a system call would end the path there and
        // open a different name from the one recorded.
        if (given.find('\0') != std::string::npos) {
            error = "a path in files holds a NUL character";
            return false;
        }
        if (given.size() > kMaxRunFilePathBytes) {
            error = "a path in files of " + std::to_string(given.size()) + " bytes, more than " +
                    std::to_string(kMaxRunFilePathBytes);
            return false;
        }
        RunFile file{given, "", words->get<uint64_t>(), false};
        // A file outside the folder is not refused here. It is only marked, and the caller decides
        // what to do with it.
        file.path = ResolveRunFilePath(folder, given, file.outside);
        run.files.push_back(file);
    }
    // ReadLayout must have run already. A record length of 0 means block_words was null, and words
    // without a record length could not be split.
    if (run.layout.RecordWords() == 0) {
        for (const RunFile& file : run.files) {
            if (file.words != 0) {
                error = "files hold words but block_words is null";
                return false;
            }
        }
    }
    return true;
}

// Nothing here can fail the description. Entries that are no objects are skipped, and a missing
// number becomes 0, which Board never matches.
void ReadBoards(const json& root, RunDescription& run) {
    const auto boards = root.find("boards");
    if (boards == root.end() || !boards->is_array()) return;
    for (const json& entry : *boards) {
        if (!entry.is_object()) continue;
        run.boards.push_back(RunBoard{static_cast<int>(IntegerOr(entry, "number", 0)),
                                      static_cast<int>(IntegerOr(entry, "bus", 0)),
                                      static_cast<int>(IntegerOr(entry, "slot", 0)),
                                      StringOr(entry, "ssid"), StringOr(entry, "model")});
    }
}

void ReadStatus(const json& root, RunDescription& run) {
    const auto status = root.find("status");
    if (status == root.end() || !status->is_object()) return;
    for (const auto& [name, value] : status->items()) {
        if (value.is_number_unsigned()) run.status[name] = value.get<uint64_t>();
    }
}

// qvx-run/1: one input mode, thresholds as a list, the simulator's settings or null.
void ReadVersion1(const json& root, RunDescription& run) {
    if (const auto mode = root.find("input_mode");
        mode != root.end() && mode->is_number_integer()) {
        // This format gives a single mode, so both board slots receive it, in one-board runs too.
        run.inputMode[0] = run.inputMode[1] = mode->get<int64_t>();
    }
    if (const auto thresholds = root.find("input_threshold");
        thresholds != root.end() && thresholds->is_array()) {
        for (const json& value : *thresholds) {
            if (value.is_number_integer()) run.inputThreshold.push_back(value.get<int64_t>());
        }
    }
    const auto simulator = root.find("simulator");
    if (simulator == root.end() || !simulator->is_object()) return;
    const auto rate = simulator->find("sample_rate");
    // A rate outside the accepted range leaves sampleRate unset and does not refuse the
    // description.
    if (rate != simulator->end() && rate->is_number() && SampleRateInRange(rate->get<double>())) {
        run.sampleRate = rate->get<double>();
    }
    const auto data = simulator->find("data");
    // A simulator object without a data key means "pattern", and a data value that is no string
    // becomes "unknown". When simulator is null or missing the function has already returned, so
    // data stays "", meaning not stated.
    const std::string mode = data == simulator->end() ? "pattern"
                             : data->is_string()      ? data->get<std::string>()
                                                      : "unknown";
    run.data[0] = run.data[1] = mode;
}

// qvx-run/2: settings per record board, the caller's properties.
void ReadVersion2(const json& root, RunDescription& run) {
    if (const auto boards = root.find("record_boards");
        boards != root.end() && boards->is_array()) {
        // Stops after two entries because inputMode has only two slots; the position in the list
        // is the board's role, A first.
        for (std::size_t role = 0; role < boards->size() && role < 2; ++role) {
            const json& board = (*boards)[role];
            if (!board.is_object()) continue;
            // The -1 marks a threshold that was not given. It cannot be confused with a real
            // value, since the range check has refused negative ones, and ThresholdLayout answers
            // it with an empty layout.
            run.inputThreshold.push_back(IntegerOr(board, "input_threshold", -1));
            const auto mode = board.find("input_mode");
            if (mode != board.end() && mode->is_number_integer()) {
                run.inputMode[role] = mode->get<int64_t>();
            }
        }
    }
    if (const auto properties = root.find("properties");
        properties != root.end() && properties->is_object()) {
        for (const auto& [name, value] : properties->items()) {
            if (value.is_string()) run.properties[name] = value.get<std::string>();
        }
    }
    run.endReason = OptionalString(root, "end_reason");
    // These three lines read run.properties, so they must stay after the loop that fills it. A
    // property that is absent reads as "", which ParseSampleRate turns into no rate.
    run.data[0] = run.Property("data_a");
    run.data[1] = run.Property("data_b");
    run.sampleRate = ParseSampleRate(run.Property("sample_rate"));
}

// Has no error result: a missing or mistyped value falls back to a default, so a run stays
// readable when only its descriptive fields are damaged.
void ReadInformation(const json& root, RunDescription& run) {
    run.libraryVersion = StringOr(root, "library_version");
    run.boardA = static_cast<int>(IntegerOr(root, "board_a", 0));
    run.boardB = static_cast<int>(IntegerOr(root, "board_b", 0));
    if (run.version == 1) {
        ReadVersion1(root, run);
    } else {
        ReadVersion2(root, run);
    }
    run.startUtc = StringOr(root, "start_utc");
    run.endUtc = OptionalString(root, "end_utc");
    // An empty end_utc counts as no end time; otherwise Interrupted would take the run for a
    // finished one.
    if (run.endUtc && run.endUtc->empty()) run.endUtc.reset();
    const auto clean = root.find("ended_cleanly");
    run.endedCleanly = clean != root.end() && clean->is_boolean() && clean->get<bool>();
    ReadBoards(root, run);
    ReadStatus(root, run);
    run.writerHost = OptionalString(root, "host");
    if (const auto id = root.find("process_id"); id != root.end() && id->is_number_unsigned()) {
        run.writerProcessId = id->get<uint64_t>();
    }
    run.processSystem = StringOr(root, "process_system");
}

// A path of a run written on Windows, read where it is no path (the Linux build): a drive or
// network path stands for its file name in the description's folder, where the run's files
// lie; a relative one has its backslashes as separators.
fs::path ForThisHost(const std::string& given) {
    const fs::path name(given);
    // Where the backslash is the native separator the path is left as given. Elsewhere only a path
    // starting at the root returns here, and Windows forms go on to the tests below.
    if (name.is_absolute() || fs::path::preferred_separator == '\\') return name;
    // The cast is needed because isalpha is undefined for a negative char, which the bytes of
    // non-ASCII names can be.
    const bool drive = given.size() >= 3 && std::isalpha(static_cast<unsigned char>(given[0])) &&
                       given[1] == ':' && (given[2] == '\\' || given[2] == '/');
    const bool network = given.rfind("\\\\", 0) == 0;
    // A drive or network path holds at least one separator, so find_last_of finds one.
    // "D:\runs\a.bin" becomes "a.bin".
    if (drive || network) return fs::path(given.substr(given.find_last_of("\\/") + 1));
    std::string relative = given;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return fs::path(relative);
}

}  // namespace

// Number 0 means no board, so boardB in a one-board run gives null even if a listed entry lacks
// its number. The pointer refers into boards and is valid only while that vector is left
// unchanged.
const RunBoard* RunDescription::Board(int role) const {
    const int number = role == 0 ? boardA : boardB;
    for (const RunBoard& board : boards) {
        if (board.number == number && number != 0) return &board;
    }
    return nullptr;
}

// Either sign of an end is enough. Version 1 tells it by ended_cleanly or an end time, version 2
// by an end reason or an end time.
bool RunDescription::Interrupted() const {
    if (version == 1) return !endedCleanly && !endUtc;
    return !endReason && !endUtc;
}

std::string RunDescription::Property(const std::string& name) const {
    const auto found = properties.find(name);
    return found == properties.end() ? "" : found->second;
}

// Thresholds of 499 and 999 give blocks of 500 and 1000 words. The largest accepted is 32767,
// which gives 32768 words. A single missing or out-of-range threshold empties the whole layout, as
// half a record could not split anything.
RecordLayout ThresholdLayout(const RunDescription& run) {
    const std::size_t boards = run.twoBoards ? 2 : 1;
    if (run.inputThreshold.size() < boards) return {};
    uint32_t words[2] = {0, 0};
    for (std::size_t role = 0; role < boards; ++role) {
        const int64_t threshold = run.inputThreshold[role];
        if (threshold < 0 || threshold >= kMaxBlockWords) return {};
        words[role] = static_cast<uint32_t>(threshold + 1);
    }
    return RecordLayout{words[0], words[1]};
}

bool ParseRunDescription(const std::string& text, const std::string& path, RunDescription& run,
                         std::string& error) {
    // Clears whatever an earlier call left. On failure run keeps the path, the text and the fields
    // read so far, so it should be used only when this returns true.
    run = RunDescription{};
    run.path = path;
    run.text = text;
    // Works on the raw text, so text it refuses never reaches the parser.
    if (!CheckJsonBounds(text, error)) return false;
    // The false argument makes the parser return a discarded value for bad syntax where it would
    // otherwise throw, hence the test that follows.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        error = "not valid JSON";
        return false;
    }
    if (!root.is_object()) {
        error = "not a JSON object";
        return false;
    }
    try {
        if (!CheckIntegerRanges(root, error)) return false;
        run.format = StringOr(root, "format");
        run.version = run.format == kRunFormat1 ? 1 : run.format == kRunFormat2 ? 2 : 0;
        if (run.version == 0) {
            error = "format is \"" + run.format + "\", expected \"" + kRunFormat2 + "\" or \"" +
                    kRunFormat1 + "\"";
            return false;
        }
        // Empty when path is a bare name such as "run.json"; ResolveRunFilePath takes that as the
        // current directory.
        const std::string folder = fs::path(path).parent_path().string();
        // The order matters: ReadLayout looks at run.version, and ReadFiles looks at the layout
        // that ReadLayout stored.
        if (!ReadLayout(root, run, error) || !ReadFiles(root, folder, run, error)) return false;
        ReadInformation(root, run);
    } catch (const json::exception& problem) {
        // A missing key or a value of the wrong type in what splits the records.
        error = std::string("a value is missing or of the wrong type: ") + problem.what();
        return false;
    }
    return true;
}

bool LoadRunDescription(const std::string& path, RunDescription& run, std::string& error) {
    host::RegularStream file = host::OpenRegularStream(path);
    if (!file.file) {
        error = file.error;
        return false;
    }
    // Tested before the buffer is allocated, so the limit also bounds the memory taken. The shift
    // by 20 turns bytes into MiB for the message.
    if (file.bytes > kMaxRunDescriptionBytes) {
        error = std::to_string(file.bytes) + " bytes, more than the " +
                std::to_string(kMaxRunDescriptionBytes >> 20) + " MiB a run description may hold";
        return false;
    }
    std::string text(static_cast<std::size_t>(file.bytes), '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), file.file.get());
    // fread returns a short count both for an error and for an early end of file, and only ferror
    // tells them apart. The first fails the load, the second is accepted below.
    if (std::ferror(file.file.get())) {
        error = "read error";
        return false;
    }
    text.resize(got);  // a file cut meanwhile is read as far as it goes
    return ParseRunDescription(text, path, run, error);
}

std::string ResolveRunFilePath(const std::string& folder, const std::string& given, bool& outside) {
    const fs::path name = ForThisHost(given);
    const fs::path base = folder.empty() ? fs::path(".") : fs::path(folder);
    // With an empty folder the name is returned without a "./" in front, while base still stands
    // for the current directory in the outside test.
    const fs::path resolved = name.is_absolute() || folder.empty() ? name : base / name;
    // Canonical forms, so that "..", "." and links are seen through; a missing file is fine.
    std::error_code failed;
    const fs::path canonicalBase = fs::weakly_canonical(fs::absolute(base, failed), failed);
    // Skipped once the base has failed, so that this call cannot clear the error and hide the need
    // for the fallback below.
    const fs::path canonicalFile =
        failed ? fs::path() : fs::weakly_canonical(fs::absolute(resolved, failed), failed);
    // For folder /data/run, the name "../x.bin" resolves to /data/x.bin and gives "../x.bin" here.
    // A link in the folder that points to /mnt/a.bin gives "../../mnt/a.bin". Both begin with ".."
    // and count as outside.
    fs::path inside = canonicalFile.lexically_relative(canonicalBase);
    if (failed) {
        // Not resolvable by the system (a name longer than it takes, say): judged on its text
        // alone, and its open then says why it cannot be read.
        std::error_code ignored;
        inside = fs::absolute(resolved, ignored)
                     .lexically_normal()
                     .lexically_relative(fs::absolute(base, ignored).lexically_normal());
    }
    // Empty means that no relative path exists, and it must be tested before the first component
    // is read. "." is the folder itself. Whole components are compared, so a file named "..x.bin"
    // still counts as inside.
    outside = inside.empty() || inside == "." || *inside.begin() == "..";
    return resolved.string();
}

bool IsRunDescriptionName(const std::string& path) {
    constexpr std::string_view kSuffix = ".json";
    // The length test keeps the subtraction from wrapping for names shorter than the suffix. The
    // match is case-sensitive, so "run.JSON" is not taken for a description.
    return path.size() >= kSuffix.size() &&
           path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::optional<double> ParseSampleRate(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars ignores the locale and skips no leading blanks. "1e6" gives 1000000, while "1000
    // Hz" is refused because the parse stops before the end of the text.
    const auto [at, failed] = std::from_chars(text.data(), end, value);
    if (text.empty() || failed != std::errc() || at != end || !SampleRateInRange(value)) {
        return std::nullopt;
    }
    return value;
}

bool SampleRateInRange(double rate) {
    // Both limits are included. Text such as "inf" or "nan" can get through from_chars as a
    // number, and this is where it is refused.
    return std::isfinite(rate) && rate >= kMinSampleRate && rate <= kMaxSampleRate;
}

}  // namespace qvx::tools
