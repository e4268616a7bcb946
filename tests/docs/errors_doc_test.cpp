// docs/errors.md lists every source text of the reports table and every status of the
// simulator, so a new report cannot go undocumented.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/reports.h"
#include "zreb_sim.h"

namespace {

std::string ReadErrorsPage() {
    std::string text;
    std::FILE* file = std::fopen(QVX_DOCS_DIR "/errors.md", "rb");
    if (file == nullptr) return text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}

TEST(ErrorsPage, ListsEveryReportWithItsCode) {
    const std::string page = ReadErrorsPage();
    ASSERT_FALSE(page.empty()) << "cannot read " QVX_DOCS_DIR "/errors.md";
    for (int id = 0; id < static_cast<int>(qvx::core::ReportId::Count); ++id) {
        const qvx::core::ReportEntry& entry =
            qvx::core::ReportFor(static_cast<qvx::core::ReportId>(id));
        // A row of the table: the text in quotes, trailing blank included, then its code.
        const std::string code = entry.code == qvx::core::kCodeIsStatus
                                     ? std::string("*status*")
                                     : std::to_string(entry.code);
        const std::string row = "| \"" + std::string(entry.text) + "\" | " + code + " |";
        const std::string formatted = "| \"" + std::string(entry.text) + "\" (";
        EXPECT_TRUE(page.find(row) != std::string::npos ||
                    page.find(formatted) != std::string::npos)
            << "no row for \"" << entry.text << "\" with code " << code;
    }
}

TEST(ErrorsPage, ListsEverySimulatorStatus) {
    const std::string page = ReadErrorsPage();
    ASSERT_FALSE(page.empty());
    for (int status = SIM_STATUS_NO_MORE_DEVICES; status <= SIM_STATUS_OUT_OF_RESOURCES; ++status) {
        EXPECT_NE(page.find("| " + std::to_string(status) + " |"), std::string::npos)
            << "no row for status " << status;
    }
}

}  // namespace
