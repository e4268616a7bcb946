// Reading the discovery report's lines, "Board # - 1 : Bus - 1A : Slot - F : SSID - 3A11 :
// Type - AXR16-PCI", and printing them in one base.
#include "discovery_report.h"

#include <cstdio>
#include <optional>

namespace qvx::tools {
namespace {

// Cuts at each '\n'. A newline at the very end adds no empty line, but a blank line in the middle
// comes back as an empty string: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<DiscoveredBoard> BoardLine(const std::string& line) {
    long number = 0;
    unsigned bus = 0, slot = 0, ssid = 0;
    // sscanf doesn't count %n in its result, so four conversions alone don't prove that the text
    // up to "Type - " matched. modelAt stays -1 unless the scan got that far; otherwise it is the
    // offset where the model starts.
    int modelAt = -1;
    if (std::sscanf(line.c_str(), "Board # - %ld : Bus - %X : Slot - %X : SSID - %X : Type - %n",
                    &number, &bus, &slot, &ssid, &modelAt) != 4 ||
        modelAt < 0) {
        return std::nullopt;
    }
    return DiscoveredBoard{static_cast<int>(number), bus, slot, ssid, line.substr(modelAt)};
}

}  // namespace

std::vector<DiscoveredBoard> ParseDiscoveryReport(const std::string& report) {
    std::vector<DiscoveredBoard> boards;
    for (const std::string& line : Lines(report)) {
        if (std::optional<DiscoveredBoard> board = BoardLine(line)) boards.push_back(*board);
    }
    return boards;
}

std::string DiscoveryTable(const std::string& report) {
    std::string table;
    bool headed = false;
    for (const std::string& line : Lines(report)) {
        const std::optional<DiscoveredBoard> board = BoardLine(line);
        if (!board) {
            table += "  " + line + '\n';
            continue;
        }
        // The heading waits for the first board, so a report that names none gets no heading.
        if (!headed) table += "  board  bus  slot  SSID    model\n";
        headed = true;
        char row[96];
        // The widths are minimums, and even the largest values fit the buffer. Bus 1A and slot F
        // print as 26 and 15. The model is appended outside the buffer, so its length has no limit
        // here.
        std::snprintf(row, sizeof row, "  %5d  %3u  %4u  0x%04X  ", board->number, board->bus,
                      board->slot, board->ssid);
        table += row + board->model + '\n';
    }
    return table;
}

}  // namespace qvx::tools
