// Declared channel layouts: what each key accepts and refuses, the decoding of words against
// plain arithmetic, the block check and the channel tag check.
#include "channel_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace qvx::tools {
namespace {

using Properties = std::map<std::string, std::string>;

// Board index 0 reads the layout.A keys and index 1 the layout.B keys. Keys of the other board or
// outside "layout." do not count as a declaration, and having none is no problem to report.
TEST(ChannelLayout, NoDeclarationLeavesTheWordsAsWords) {
    const Properties properties = {{"sample_rate", "100000"}, {"layout.B.channels", "2"}};
    const LayoutDeclaration a = ParseChannelLayout(properties, 0);
    EXPECT_FALSE(a.declared);
    EXPECT_FALSE(a.layout);
    EXPECT_TRUE(a.problems.empty());
    EXPECT_TRUE(ParseChannelLayout(properties, 1).layout);
}

TEST(ChannelLayout, FullDeclarationIsReadAsGiven) {
    const Properties properties = {
        {"layout.A.channels", "4"},          {"layout.A.channel_names", "x, y ,z,w"},
        {"layout.A.value_mask", "0xFFFF"},   {"layout.A.value_shift", "0"},
        {"layout.A.signed", "false"},        {"layout.A.scale", "0.00030517578125"},
        {"layout.A.offset", "-10"},          {"layout.A.unit", "V"},
        {"layout.A.tag_mask", "0x00FF0000"}, {"layout.A.tag_shift", "16"}};
    const LayoutDeclaration declaration = ParseChannelLayout(properties, 0);
    // The message calls front() on the problems, which is sound only because gtest evaluates it
    // when the assertion fails, and a refused declaration has at least one problem.
    ASSERT_TRUE(declaration.layout) << declaration.problems.front();
    const ChannelLayout& layout = *declaration.layout;
    EXPECT_EQ(layout.channels, 4u);
    // Blanks around a name are trimmed: " y " is read as "y".
    EXPECT_EQ(layout.names, (std::vector<std::string>{"x", "y", "z", "w"}));
    EXPECT_EQ(layout.valueMask, 0xFFFFu);
    EXPECT_EQ(layout.ValueBits(), 16u);
    EXPECT_EQ(layout.tagMask, 0xFF0000u);
    EXPECT_EQ(layout.tagShift, 16u);
    EXPECT_EQ(layout.unit, "V");
    // The low 16 bits are 65535, and 65535 x 0.00030517578125 - 10 is 9.99969482421875. The tag is
    // (0x0002FFFF & 0x00FF0000) >> 16 = 2.
    EXPECT_EQ(layout.Physical(0x0002FFFFu), 65535 * 0.00030517578125 - 10);
    EXPECT_EQ(layout.Tag(0x0002FFFFu), 2u);
    // What a program sets to declare it reads back as the same layout.
    Properties written;
    // The layout was read as board A's and is written as board B's, so the keys must take their
    // letter from the argument and not from where the layout came from.
    for (const auto& [name, value] : LayoutProperties(layout, 1)) written[name] = value;
    const LayoutDeclaration again = ParseChannelLayout(written, 1);
    ASSERT_TRUE(again.layout);
    EXPECT_EQ(again.layout->names, layout.names);
    // Equality without a tolerance: the text written for scale and offset needs enough digits to
    // give back the very same double.
    EXPECT_EQ(again.layout->scale, layout.scale);
    EXPECT_EQ(again.layout->offset, layout.offset);
    EXPECT_EQ(again.layout->tagMask, layout.tagMask);
    EXPECT_EQ(again.layout->valueMask, layout.valueMask);
}

// One key, even just the unit, is enough to declare a layout; the rest is filled in from defaults.
TEST(ChannelLayout, DefaultsAreOneChannelOfWholeWords) {
    const LayoutDeclaration declaration = ParseChannelLayout({{"layout.A.unit", "mV"}}, 0);
    ASSERT_TRUE(declaration.layout);
    const ChannelLayout& layout = *declaration.layout;
    EXPECT_EQ(layout.channels, 1u);
    EXPECT_EQ(layout.names, std::vector<std::string>{"ch0"});
    // Fields are unsigned unless declared signed, so a full word is 4294967295 and not -1. The
    // result therefore needs a type wider than 32 bits.
    EXPECT_EQ(layout.Raw(0xFFFFFFFFu), 0xFFFFFFFFll);
    EXPECT_FALSE(layout.HasTag());
    // A mask alone puts its field at the bottom.
    const LayoutDeclaration high = ParseChannelLayout({{"layout.A.value_mask", "0xFFF00000"}}, 0);
    ASSERT_TRUE(high.layout);
    // The shift is taken from the mask's lowest set bit, here bit 20, so 0xABC12345 gives 0xABC.
    EXPECT_EQ(high.layout->valueShift, 20u);
    EXPECT_EQ(high.layout->Raw(0xABC12345u), 0xABC);
}

// Every sample width and sign against arithmetic written out by hand.
TEST(ChannelLayout, DecodesSignedAndUnsignedFields) {
    struct Case {
        Properties properties;
        uint32_t word;
        int64_t raw;
    };
    // The sign bit is the top bit of the field, not of the word. Under mask 0xFFFF the word
    // 0x00018000 gives 0x8000, which is 32768 unsigned and 32768 - 65536 = -32768 signed. Mask
    // 0x0FFF0000 leaves 0x800, so 2048 - 4096 = -2048, and a signed field of one bit holds 0 or
    // -1. A shift given explicitly wins over the mask's lowest bit: 0x00010000 >> 8 is 256.
    const Case cases[] = {
        {{{"layout.A.value_mask", "0xFFFF"}}, 0x00018000u, 32768},
        {{{"layout.A.value_mask", "0xFFFF"}, {"layout.A.signed", "true"}}, 0x00018000u, -32768},
        {{{"layout.A.value_mask", "0xFFFF"}, {"layout.A.signed", "1"}}, 0x0001FFFFu, -1},
        {{{"layout.A.value_mask", "0xFFFF"}, {"layout.A.signed", "true"}}, 0x00017FFFu, 32767},
        {{{"layout.A.value_mask", "0x0FFF0000"}, {"layout.A.signed", "true"}}, 0x08000000u, -2048},
        {{{"layout.A.value_mask", "0xFFFF0000"}, {"layout.A.value_shift", "8"}}, 0x00010000u, 256},
        {{{"layout.A.signed", "true"}}, 0x80000000u, -2147483648ll},
        {{{"layout.A.value_mask", "1"}, {"layout.A.signed", "true"}}, 1u, -1},
    };
    for (const Case& c : cases) {
        const LayoutDeclaration declaration = ParseChannelLayout(c.properties, 0);
        ASSERT_TRUE(declaration.layout) << declaration.problems.front();
        EXPECT_EQ(declaration.layout->Raw(c.word), c.raw) << std::hex << c.word;
    }
}

// Each malformed value is refused, naming its property; nothing of it is applied.
TEST(ChannelLayout, RefusesWhatCannotBeMeant) {
    struct Case {
        Properties properties;
        const char* problem;  // the start of the first problem
    };
    // The problem names the key at odds with the rest. A shift of 9 under mask 0xFF00 would cut
    // off bit 8, and the mask that was given is named; a shift of 4 without a mask meets the
    // default whole word, so the shift is named. Tag mask 0x30000 has two bits, enough for
    // channels 0 to 3 but not for 7. A misspelt key is refused instead of being ignored.
    const Case cases[] = {
        {{{"layout.A.channels", "0"}}, "layout.A.channels: \"0\""},
        {{{"layout.A.channels", "1025"}}, "layout.A.channels"},
        {{{"layout.A.channels", "4x"}}, "layout.A.channels"},
        {{{"layout.A.channels", "-1"}}, "layout.A.channels"},
        {{{"layout.A.channels", "2"}, {"layout.A.channel_names", "a"}},
         "layout.A.channel_names: 1 names for 2"},
        {{{"layout.A.channels", "2"}, {"layout.A.channel_names", "a,a"}},
         "layout.A.channel_names: \"a\" is named twice"},
        {{{"layout.A.channels", "2"}, {"layout.A.channel_names", "a,"}},
         "layout.A.channel_names: a name"},
        {{{"layout.A.channel_names", "a\"b"}}, "layout.A.channel_names: a name"},
        {{{"layout.A.value_mask", "0"}}, "layout.A.value_mask"},
        {{{"layout.A.value_mask", "0xF0F"}}, "layout.A.value_mask: the mask must be one run"},
        {{{"layout.A.value_mask", "0x1FFFFFFFF"}}, "layout.A.value_mask: \"0x1FFFFFFFF\""},
        {{{"layout.A.value_mask", "0xFF00"}, {"layout.A.value_shift", "9"}},
         "layout.A.value_mask: the mask must be one run"},
        {{{"layout.A.value_shift", "4"}}, "layout.A.value_shift: the mask must be one run"},
        {{{"layout.A.value_shift", "32"}}, "layout.A.value_shift: \"32\""},
        {{{"layout.A.signed", "yes"}}, "layout.A.signed"},
        {{{"layout.A.scale", "0"}}, "layout.A.scale"},
        {{{"layout.A.scale", "nan"}}, "layout.A.scale"},
        {{{"layout.A.offset", "inf"}}, "layout.A.offset"},
        {{{"layout.A.offset", "1,5"}}, "layout.A.offset"},
        {{{"layout.A.unit", "V\n"}}, "layout.A.unit"},
        {{{"layout.A.value_mask", "0xFFFF"}, {"layout.A.tag_mask", "0x1FFFF"}},
         "layout.A.tag_mask: overlaps"},
        {{{"layout.A.tag_shift", "16"}}, "layout.A.tag_shift: given without"},
        {{{"layout.A.channels", "8"},
          {"layout.A.value_mask", "0xFFFF"},
          {"layout.A.tag_mask", "0x30000"}},
         "layout.A.tag_mask: cannot carry channel 7"},
        {{{"layout.A.chanels", "4"}}, "layout.A.chanels: not a layout key"},
    };
    for (const Case& c : cases) {
        const LayoutDeclaration declaration = ParseChannelLayout(c.properties, 0);
        // Stays true for a refused declaration, which is how a caller tells a bad layout from none
        // at all.
        EXPECT_TRUE(declaration.declared);
        EXPECT_FALSE(declaration.layout) << c.problem;
        ASSERT_FALSE(declaration.problems.empty()) << c.problem;
        // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
        // rest of the message free to change.
        EXPECT_EQ(declaration.problems.front().rfind(c.problem, 0), 0u)
            << declaration.problems.front();
    }
}

// 96 words hold 32 whole frames of three channels, while 1024 leave one word over. An empty string
// means there is no contradiction.
TEST(ChannelLayout, ChannelCountMustDivideTheBlock) {
    ChannelLayout layout;
    layout.channels = 3;
    EXPECT_EQ(LayoutBlockContradiction(layout, 1, 96), "");
    EXPECT_EQ(LayoutBlockContradiction(layout, 1, 1024),
              "layout.B.channels: 3 channels do not divide board B's blocks of 1024 words");
}

TEST(ChannelLayout, TagCheckFollowsTheChannelsAcrossRuns) {
    ChannelLayout layout;
    layout.channels = 4;
    layout.valueMask = 0xFFFF;
    layout.tagMask = 0xFF0000;
    layout.tagShift = 16;
    std::vector<uint32_t> block(16);
    // Each word carries its channel in bits 16 to 23 and its own offset as the value, so every
    // word starts out correct.
    for (uint32_t i = 0; i < block.size(); ++i) block[i] = ((i % 4) << 16) | i;
    ChannelTagCheck clean(layout);
    // A block handed over in pieces that split its frames.
    clean.Check(WordPosition{7, 0, 0}, block.data(), 3);
    // Starts in the middle of a frame: offset 3 belongs to channel 3. The expected channel has to
    // follow from the offset in the position, not from the start of each piece.
    clean.Check(WordPosition{7, 0, 3}, block.data() + 3, 13);
    EXPECT_EQ(clean.Mismatches(), 0u);
    EXPECT_EQ(clean.WordsChecked(), 16u);

    block[9] = (3u << 16) | 9;  // offset 9 is channel 1's
    // A zero word carries tag 0 where offset 10 expects channel 2 (10 % 4), so it is the second
    // mismatch.
    block[10] = 0;
    // Counts add up over the calls to one checker, as the 16 words in two pieces show, so the
    // altered block gets a new one.
    ChannelTagCheck faulty(layout);
    faulty.Check(WordPosition{7, 1, 0}, block.data(), 16);
    EXPECT_EQ(faulty.Mismatches(), 2u);
    // The text gives the total but the details of the first mismatch only: offset 9 and not 10.
    // The argument 1 supplies the board letter B.
    EXPECT_EQ(faulty.Describe(1),
              "layout.B.tag_mask: 2 of 16 words carry another channel's tag; the first at "
              "record 7, offset 9: channel 1 expected, tag 3 found (word 0x00030009)");
}

}  // namespace
}  // namespace qvx::tools
