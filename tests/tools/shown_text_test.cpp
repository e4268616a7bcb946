// Outside text as the tools print it: what could drive a terminal is escaped, the rest passes,
// and a long text is cut at a character with its length said.
#include "shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qvx::tools {
namespace {

TEST(ShownText, EscapesWhatDrivesATerminalAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"logs/run-1.bin", "logs/run-1.bin"},
        {"C:\\runs\\run-1.bin", "C:\\runs\\run-1.bin"},
        {"\xC2\xB5s \xE2\x82\xAC \xF0\x9F\x93\x88", "\xC2\xB5s \xE2\x82\xAC \xF0\x9F\x93\x88"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1B]8;;http://x/\x07link\x1B[2J", "\\x1B]8;;http://x/\\x07link\\x1B[2J"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\u009B31m"},  // CSI as one character
        {"\xE2\x80\xAE"
         "fdp.exe",
         "\\u202Efdp.exe"},  // the text turned around
        {"line\xE2\x80\xA8"
         "sep",
         "line\\u2028sep"},
        {"latin-1 \xB5", "latin-1 \\xB5"},    // no UTF-8
        {"cut \xE2\x82", "cut \\xE2\\x82"},   // a character cut short
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate in UTF-8
        {"\xC0\xAF", "\\xC0\\xAF"},           // an overlong '/'
    };
    for (const Case& c : cases) EXPECT_EQ(ShownText(c.text), c.shown) << c.shown;
}

TEST(ShownText, CutsPastTheBoundAtACharacterAndSaysTheLength) {
    EXPECT_EQ(ShownText("abcdef", 6), "abcdef");
    EXPECT_EQ(ShownText("abcdefg", 6), "abcdef... (7 bytes in all)");
    // A two-byte character that would straddle the bound is left out whole.
    EXPECT_EQ(ShownText("abcde\xC2\xB5", 6), "abcde... (7 bytes in all)");
    const std::string huge(100u << 20, 'x');
    const std::string shown = ShownText(huge);
    std::string expected(kShownTextBytes, 'x');
    expected += "... (104857600 bytes in all)";
    EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace qvx::tools
