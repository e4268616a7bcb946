// A host program declares its data layout as a LabVIEW program does: text values through
// QVX_Set_Run_Property before the first log file. The readers then take the channels and
// units from the run description alone.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition_fixture.h"
#include "channel_layout.h"
#include "zreb_sim.h"

namespace qvx::test {
namespace {

// Captures twelve one-board records of simulated sine data into a log, then decodes the captured
// words with nothing but the layout text read back from the run description. The properties go in
// before the log opens, and the description is read after the log closes. The words checked are
// those the transfers returned, kept in memory; the log file's own contents are not read here.
class DeclaredLayout : public AcquisitionTest {
  protected:
    ScratchFolder dir_{"declared_layout"};
};

TEST_F(DeclaredLayout, PropertiesSetByTheHostDecodeItsWords) {
    TestCluster error;
    Sim_SetDataMode(kDeviceOfBoard1, SIM_DATA_SINE);
    ASSERT_EQ(QVX_Set_Active_Channels(kBoard1, error, 2, 0), 512);  // four channels
    ASSERT_EQ(QVX_Clear_Input_Buffer(kBoard1, error), 512);
    ASSERT_EQ(SetUpCapture(0), 0);
    // What a LabVIEW program wires into the node: names and values as text.
    const char* const properties[][2] = {
        {"layout.A.channels", "4"},          {"layout.A.channel_names", "u, v, w, x"},
        {"layout.A.value_mask", "0xFFFF"},   {"layout.A.scale", "0.00030517578125"},
        {"layout.A.offset", "-10"},          {"layout.A.unit", "V"},
        {"layout.A.tag_mask", "0x00FF0000"}, {"layout.A.tag_shift", "16"}};
    for (const auto& [name, value] : properties) {
        ASSERT_EQ(QVX_Set_Run_Property(name, value, error), 512) << name;
    }
    const std::string log = dir_.File("sine-1.bin");
    ASSERT_EQ(QVX_Open_Log_File(log.c_str(), error), 1);
    std::vector<uint32_t> words;
    for (int transfer = 0; transfer < 12; ++transfer) {
        std::vector<uint32_t> record(kBlockWords);
        ASSERT_EQ(QVX_Wait_And_Transfer(kBoard1, 0, 0, 0, kBlockWords, 0, record.data(), error),
                  kBlockWords);
        ASSERT_FALSE(error.failed()) << error.text();
        words.insert(words.end(), record.begin(), record.end());
    }
    QVX_Close_Log_File();

    std::ifstream in(log + ".run.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json description = nlohmann::json::parse(text.str());
    // The conversion throws unless each property is a JSON string, so numbers such as the scale
    // must come back as text.
    const std::map<std::string, std::string> declared =
        description.at("properties").get<std::map<std::string, std::string>>();
    const tools::LayoutDeclaration declaration = tools::ParseChannelLayout(declared, 0);
    // The message is evaluated only on failure, so front() is not called on an empty list when the
    // layout parsed.
    ASSERT_TRUE(declaration.layout) << declaration.problems.front();
    const tools::ChannelLayout& layout = *declaration.layout;
    EXPECT_EQ(layout.names, (std::vector<std::string>{"u", "v", "w", "x"}));
    EXPECT_EQ(tools::LayoutBlockContradiction(layout, 0, kBlockWords), "");
    tools::ChannelTagCheck tags(layout);
    // 12 transfers of 64 words give 768 words, so record 2 starts at word 128.
    for (std::size_t record = 0; record < words.size() / kBlockWords; ++record) {
        tags.Check(tools::WordPosition{record, 0, 0}, words.data() + record * kBlockWords,
                   kBlockWords);
    }
    EXPECT_EQ(tags.Mismatches(), 0u) << tags.Describe(0);
    for (const uint32_t word : words) {
        // The simulator's sine: 32768 +- 30000 steps of 20 V / 65536.
        const double volts = layout.Physical(word);
        // Exact equality holds because the declared scale is 20 / 65536 = 5 / 16384, which a
        // double stores without rounding. The mask drops the tag bits: 0x00018000 keeps 32768, and
        // 32768 * 20 / 65536 - 10 is 0 V.
        ASSERT_EQ(volts, (word & 0xFFFF) * (20.0 / 65536) - 10);
        ASSERT_LE(std::abs(volts), 30000 * 20.0 / 65536 + 1e-9);
    }
}

}  // namespace
}  // namespace qvx::test
