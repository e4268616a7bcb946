// Building the run description with nlohmann-json, keeping the fields in the agreed order.
#include "run_description_writer.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host_os.h"
#include "qvx_version.h"

namespace qvx::tools {
namespace {

using Json = nlohmann::ordered_json;

// The library's status counters in the order it fills them; later versions only append.
constexpr const char* kStatusNames[] = {
    "transfers_completed",
    "words_delivered",
    "waits_failed",
    "blocks_refused",
    "buffers_handed",
    "words_handed",
    "buffers_written",
    "words_written",
    "buffers_not_written",
    "words_not_written",
    "too_slow_reports",
    "failed_writes",
    "writer_state",
    "log_files_listed",
    "current_file_index",
    "current_file_words",
    "waits_found_signalled",
    "log_depth",
    "words_dma_failed",
    "buffers_waiting",
    "most_buffers_waiting",
    "writers_given_up",
    "given_up_writers_in_write",
    "transfers_without_setup",
    "setups_completed",
    "ring_buffers",
};

// Turns the facts of an acquisition into a JSON run description and puts it on disk.
// WriteRunDescription takes its text from DescriptionJson, which relies on the small JSON helpers
// here. The remaining functions supply what goes into a description or where it lands: boards
// parsed from the discovery report, counter names, time stamps and the file's path. They share no
// state beyond the constant table of counter names.
std::string Hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

Json BoardsJson(const std::vector<DiscoveredBoard>& boards) {
    Json list = Json::array();
    for (const DiscoveredBoard& board : boards) {
        list.push_back({{"number", board.number},
                        {"bus", board.bus},
                        {"slot", board.slot},
                        {"ssid", Hex4(board.ssid)},
                        {"model", board.model}});
    }
    return list;
}

// No status at all becomes null, while a status without counters becomes an empty object, so the
// two stay distinguishable in the file.
Json StatusJson(const std::optional<std::vector<uint64_t>>& status) {
    if (!status) return nullptr;
    Json values = Json::object();
    for (std::size_t i = 0; i < status->size(); ++i) values[StatusCounterName(i)] = (*status)[i];
    return values;
}

}  // namespace

std::vector<DiscoveredBoard> ParseDiscoveryReport(const std::string& report) {
    std::vector<DiscoveredBoard> boards;
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the report.
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        long number = 0;
        unsigned bus = 0, slot = 0, ssid = 0;
        int modelAt = -1;
        // The result of sscanf does not count %n, so 4 only proves that the numbers were read;
        // modelAt leaves -1 only once the text up to "Type - " matched too. Bus, slot and SSID are
        // read as hexadecimal: "Slot - A" gives 10. Lines of another form are skipped.
        if (std::sscanf(line.c_str(),
                        "Board # - %ld : Bus - %X : Slot - %X : SSID - %X : Type - %n", &number,
                        &bus, &slot, &ssid, &modelAt) == 4 &&
            modelAt >= 0) {
            boards.push_back({static_cast<int>(number), bus, slot, ssid, line.substr(modelAt)});
        }
    }
    return boards;
}

std::string StatusCounterName(std::size_t index) {
    constexpr std::size_t known = sizeof kStatusNames / sizeof kStatusNames[0];
    // The table has 26 names, so index 25 gives "ring_buffers" and index 26 "counter_26". A newer
    // library's extra counters thus still appear, each under a key of its own.
    return index < known ? kStatusNames[index] : "counter_" + std::to_string(index);
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same clock reading as the seconds, so the two parts belong
    // together. strftime has no fraction, hence the second formatting step: 5 ms becomes ".005Z".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm utc = os::UtcTime(seconds);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms));
    return full;
}

// "logs/run-001.bin" gives "logs/run.run.json": the folder is set aside, then the extension and
// the trailing number are cut from the name, so the numbered files of one run lead to the same
// description.
std::string DescriptionPath(const std::string& firstLog) {
    // String work rather than path joining keeps the separators the user typed, so the path
    // printed under wine is one the host's shell takes as well.
    const std::size_t slash = firstLog.find_last_of("/\\");
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = firstLog.substr(nameAt);
    const std::size_t dot = stem.find_last_of('.');
    // The extension has to go before the number is looked for, as the digits must reach the end of
    // the stem. A dot in first place is part of the name and stays.
    if (dot != std::string::npos && dot != 0) stem.erase(dot);
    const std::size_t dash = stem.find_last_of('-');
    // Only a dash followed by nothing but digits is cut: "run-a1" and "run-" stay whole.
    if (dash != std::string::npos && dash + 1 < stem.size() &&
        stem.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
        stem.erase(dash);
    }
    return firstLog.substr(0, nameAt) + stem + ".run.json";
}

std::string DescriptionJson(const AcquiredRun& d) {
    Json files = Json::array();
    for (const LoggedFile& file : d.files)
        files.push_back({{"path", file.path}, {"words", file.words}});
    // The sum is 64 bits wide, so adding 32-bit block sizes does not wrap; blocks of 1000 and 500
    // words give 1500.
    uint64_t recordWords = 0;
    for (uint32_t words : d.blockWords) recordWords += words;
    // The ordered JSON type writes the keys as listed here, so moving a line changes the file's
    // layout. A boardB of 0 means one board, and an empty end time or an absent simulator rate is
    // written as null.
    Json json = {
        {"format", "qvx-run/1"},
        {"library_version", QVX_VERSION_STRING},
        {"boards", BoardsJson(d.boards)},
        {"board_a", d.boardA},
        {"board_b", d.boardB},
        {"two_boards", d.boardB != 0},
        {"block_words", d.blockWords},
        {"record_words", recordWords},
        {"input_threshold", d.inputThreshold},
        {"input_mode", d.inputMode},
        {"channels", {{"selection", d.channelSelection}, {"value", d.channelValue}}},
        {"simulator", d.simulatorRate ? Json{{"sample_rate", *d.simulatorRate}} : Json(nullptr)},
        {"start_utc", d.startUtc},
        {"end_utc", d.endUtc.empty() ? Json(nullptr) : Json(d.endUtc)},
        {"files", files},
        {"status", StatusJson(d.status)},
        {"ended_cleanly", d.endedCleanly},
    };
    return json.dump(2) + "\n";
}

bool WriteRunDescription(const std::string& path, const AcquiredRun& description,
                         std::string& error) {
    // The text goes to a neighbouring file first and takes the final name only when complete, so
    // whoever opens path does not find a half-written description.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << DescriptionJson(description);
        // Closing before the check matters: buffered text may reach the disk only now, and a full
        // disk shows up as a failed close. Windows also may refuse to rename a file that is still
        // open.
        out.close();
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    // With an error_code, rename reports a failure here instead of throwing, so the caller gets
    // false and a reason as for a failed write.
    std::error_code renamed;
    std::filesystem::rename(temporary, path, renamed);
    if (renamed) {
        error = "cannot rename " + temporary + " to " + path + ": " + renamed.message();
        return false;
    }
    return true;
}

}  // namespace qvx::tools
