// Reading a run description with nlohmann-json: strict on what splits the records and names
// the files, lenient on what only informs.
#include "run_description.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qvx::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the JSON text of a run description into a RunDescription. LoadRunDescription reads the
// file's bytes and passes them to ParseRunDescription, which clears the result, checks the format
// and then fills layout, files and information in that order. ReadLayout and ReadFiles refuse bad
// input with a reason in error, while ReadInformation and ReadBoards fall back to defaults. The
// helpers let nlohmann-json's exceptions through, so they rely on being called inside
// ParseRunDescription's try block.
constexpr int64_t kMaxBlockWords = 0x8000;  // InputThreshold 0x7FFF + 1

// A missing key and a value of another type both give the empty string, so the caller cannot tell
// them from a string that is empty.
std::string StringOr(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Only a JSON integer counts: 3 is taken, while 3.0 is stored as a floating-point number and gives
// otherwise.
int64_t IntegerOr(const json& object, const char* key, int64_t otherwise) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<int64_t>() : otherwise;
}

// The record layout: one or two blocks, each 1 to 32768 words, summing to record_words.
bool ReadLayout(const json& root, RunDescription& run, std::string& error) {
    // at() throws when the key is missing; ParseRunDescription turns that into an error text.
    const json& blocks = root.at("block_words");
    // The limit of two also keeps the loop below inside sizes[2].
    if (!blocks.is_array() || blocks.empty() || blocks.size() > 2) {
        error = "block_words must list one or two block sizes";
        return false;
    }
    // In a one-board run the second size stays 0, so the sum and the layout below need no special
    // case.
    int64_t sizes[2] = {0, 0};
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].is_number_integer() || blocks[i].get<int64_t>() < 1 ||
            blocks[i].get<int64_t>() > kMaxBlockWords) {
            error = "block_words holds a size that is not 1 to 32768 words";
            return false;
        }
        sizes[i] = blocks[i].get<int64_t>();
    }
    const bool twoBoards = root.at("two_boards").get<bool>();
    // The flag and the list must agree: block_words of [1024, 512] with two_boards false is
    // refused.
    if (twoBoards != (blocks.size() == 2)) {
        error = "two_boards does not match the number of block_words";
        return false;
    }
    // record_words may be absent, but when present it must match: 1024 and 512 need 1536.
    const auto recordWords = root.find("record_words");
    if (recordWords != root.end() && recordWords->get<int64_t>() != sizes[0] + sizes[1]) {
        error = "record_words is not the sum of block_words";
        return false;
    }
    // Both sizes are at most 32768 by now, so the casts to 32 bits lose nothing.
    run.layout = RecordLayout{static_cast<uint32_t>(sizes[0]), static_cast<uint32_t>(sizes[1])};
    return true;
}

// Keeps the order of the list. Files accepted before a bad entry stay in run.files even though the
// result is false.
bool ReadFiles(const json& root, const fs::path& folder, RunDescription& run, std::string& error) {
    const json& files = root.at("files");
    if (!files.is_array()) {
        error = "files must be a list";
        return false;
    }
    for (const json& entry : files) {
        // An entry that is not an object gets end() for both lookups, so the test below refuses it
        // before anything is dereferenced.
        const auto name = entry.is_object() ? entry.find("path") : entry.end();
        const auto words = entry.is_object() ? entry.find("words") : entry.end();
        // The parser stores non-negative integers as unsigned, so a word count of 0 passes while
        // -1 and 2.5 are refused.
        if (name == entry.end() || !name->is_string() || name->get<std::string>().empty() ||
            words == entry.end() || !words->is_number_unsigned()) {
            error = "each entry of files needs a path and a word count";
            return false;
        }
        // With the description at runs/a.json, "a.log" becomes runs/a.log; an absolute path is
        // kept.
        const fs::path path(name->get<std::string>());
        run.files.push_back(
            RunFile{(path.is_absolute() ? path : folder / path).string(), words->get<uint64_t>()});
    }
    return true;
}

// Entries that are not objects are skipped. One without an integer number is kept with number 0,
// which Board() never matches.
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

void ReadInformation(const json& root, RunDescription& run) {
    run.libraryVersion = StringOr(root, "library_version");
    run.boardA = static_cast<int>(IntegerOr(root, "board_a", 0));
    run.boardB = static_cast<int>(IntegerOr(root, "board_b", 0));
    run.inputMode = IntegerOr(root, "input_mode", 0);
    if (const auto thresholds = root.find("input_threshold");
        thresholds != root.end() && thresholds->is_array()) {
        for (const json& value : *thresholds) {
            if (value.is_number_integer()) run.inputThreshold.push_back(value.get<int64_t>());
        }
    }
    if (const auto simulator = root.find("simulator");
        simulator != root.end() && simulator->is_object()) {
        const auto rate = simulator->find("sample_rate");
        if (rate != simulator->end() && rate->is_number()) run.sampleRate = rate->get<double>();
    }
    run.startUtc = StringOr(root, "start_utc");
    run.endUtc = StringOr(root, "end_utc");
    const auto clean = root.find("ended_cleanly");
    // Anything but a JSON true, a missing key included, counts as not ended cleanly.
    run.endedCleanly = clean != root.end() && clean->is_boolean() && clean->get<bool>();
    ReadBoards(root, run);
}

}  // namespace

// Any role other than 0 means board B. The first entry with the number wins, and the pointer goes
// into boards, so it holds only until that vector changes.
const RunBoard* RunDescription::Board(int role) const {
    const int number = role == 0 ? boardA : boardB;
    for (const RunBoard& board : boards) {
        // Number 0 stands for no board, so an entry whose number is also 0 must not match it.
        if (board.number == number && number != 0) return &board;
    }
    return nullptr;
}

bool ParseRunDescription(const std::string& text, const std::string& path, RunDescription& run,
                         std::string& error) {
    // Clearing first keeps a reused run free of old entries, as the readers append to its vectors.
    // text and path must therefore not refer to run's own strings.
    run = RunDescription{};
    run.path = path;
    run.text = text;
    // With exceptions off, a syntax error gives a discarded value, tested next.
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
        run.format = StringOr(root, "format");
        // A missing format reads as the empty string and is refused here, before any other key is
        // looked at.
        if (run.format != kRunFormat) {
            error = "format is \"" + run.format + "\", expected \"" + kRunFormat + "\"";
            return false;
        }
        const fs::path folder = fs::path(path).parent_path();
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
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the file";
        return false;
    }
    std::ostringstream text;
    // An empty file yields empty text, which ParseRunDescription then refuses as invalid JSON.
    text << file.rdbuf();
    if (file.bad()) {
        error = "read error";
        return false;
    }
    return ParseRunDescription(text.str(), path, run, error);
}

bool IsRunDescriptionName(const std::string& path) {
    constexpr std::string_view kSuffix = ".json";
    // The length test comes first because the subtraction would wrap round for a shorter path. The
    // match is case-sensitive.
    return path.size() >= kSuffix.size() &&
           path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace qvx::tools
