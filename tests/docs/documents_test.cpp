// The documents against the code: docs/errors.md lists every source text of the reports table
// and every status of the simulator, and the settings example in docs/simulator.md is a file
// the simulator accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/reports.h"
#include "zreb_sim.h"

namespace {

// The tests read a page whole into a string and search it for literal text, so spacing, quotes and
// column bars in the docs must match exactly. ReadPage gives an empty string for a file it cannot
// open, and the tests fail on that rather than pass with nothing checked. The settings test also
// loads its example into the simulator and resets it at the end.
std::string ReadPage(const char* path) {
    std::string text;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}

std::string ReadErrorsPage() { return ReadPage(QVX_DOCS_DIR "/errors.md"); }

TEST(ErrorsPage, ListsEveryReportWithItsCode) {
    const std::string page = ReadErrorsPage();
    ASSERT_FALSE(page.empty()) << "cannot read " QVX_DOCS_DIR "/errors.md";
    // Ids run from 0 up to but not including Count, so an entry added before Count is looked for
    // without a change here.
    for (int id = 0; id < static_cast<int>(qvx::core::ReportId::Count); ++id) {
        const qvx::core::ReportEntry& entry =
            qvx::core::ReportFor(static_cast<qvx::core::ReportId>(id));
        // A row of the table: the text in quotes, trailing blank included, then its code.
        const std::string code = entry.code == qvx::core::kCodeIsStatus
                                     ? std::string("*status*")
                                     : std::to_string(entry.code);
        const std::string row = "| \"" + std::string(entry.text) + "\" | " + code + " |";
        // A row may also continue with a parenthesis after the closing quote; this form is matched
        // on the text alone, without the code.
        const std::string formatted = "| \"" + std::string(entry.text) + "\" (";
        EXPECT_TRUE(page.find(row) != std::string::npos ||
                    page.find(formatted) != std::string::npos)
            << "no row for \"" << entry.text << "\" with code " << code;
    }
}

TEST(ErrorsPage, ListsEverySimulatorStatus) {
    const std::string page = ReadErrorsPage();
    ASSERT_FALSE(page.empty());
    // Both ends are included and the walk is numeric, so each number between the two constants
    // needs its own row.
    for (int status = SIM_STATUS_NO_MORE_DEVICES; status <= SIM_STATUS_REPLAY_DEPARTED; ++status) {
        EXPECT_NE(page.find("| " + std::to_string(status) + " |"), std::string::npos)
            << "no row for status " << status;
    }
}

TEST(SimulatorPage, ItsSettingsExampleIsAcceptedAsItStands) {
    const std::string page = ReadPage(QVX_DOCS_DIR "/simulator.md");
    const std::size_t start = page.find("```toml\n");
    ASSERT_NE(start, std::string::npos) << "no settings example in simulator.md";
    // The opening fence and its line break take 8 characters; searching from start + 8 keeps the
    // closing-fence search from matching the opening one. With start at 100 and end at 150, the
    // example is the 42 characters from 108.
    const std::size_t end = page.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    const std::string example = page.substr(start + 8, end - start - 8);
    const std::string path =
        (std::filesystem::temp_directory_path() / "qvx-doc-example.toml").string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(example.data(), 1, example.size(), file);
    std::fclose(file);
    EXPECT_EQ(Sim_LoadSettings(path.c_str()), 1) << example;
    EXPECT_EQ(Sim_DeviceCount(), 2);
    SimBoardSettings second{};
    ASSERT_EQ(Sim_GetBoardSettings(1, &second), 1);
    EXPECT_EQ(second.dataMode, SIM_DATA_SINE);
    Sim_Reset();
}

}  // namespace
