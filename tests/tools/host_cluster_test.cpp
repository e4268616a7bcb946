// The host's error cluster shared by the tools, tests, benchmarks and fuzzer: its text handle,
// Clear Errors, a preset report and the description of a report.
#include "host_cluster.h"

#include <gtest/gtest.h>

#include <string>

#include "lvrt_standin.h"

namespace qvx::tools {
namespace {

TEST(HostCluster, StartsAsAnEmptyWire) {
    HostCluster error;
    EXPECT_FALSE(error.failed());
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.text(), "");
    EXPECT_EQ(error.blockSize(), 4u);
    // Copies: the packed fields are unaligned, so no reference may bind to them.
    const QvxStringHandle source = error.get()->source;
    EXPECT_NE(source, nullptr);

    HostCluster none{HostCluster::NoTextHandle{}};
    const QvxStringHandle noSource = none.get()->source;
    EXPECT_EQ(noSource, nullptr);
    EXPECT_EQ(none.text(), "");
    EXPECT_EQ(none.blockSize(), 0u);
}

TEST(HostCluster, PresetTextsGetBlocksOfTheirSizeWithoutAResize) {
    const struct {
        uint8_t status;
        int32_t code;
        std::string text;
    } cases[] = {
        {1, 4242, "Caller's own report "},
        {0, 0, ""},
        {1, -1, std::string(300, 'x')},
    };
    for (const auto& c : cases) {
        HostCluster error;
        const uint32_t resizes = LvStandIn_ResizeCalls();
        LvStandIn_FailNextResizes(1);  // a resize now would fail and keep the old text
        error.preset(c.status, c.code, c.text);
        LvStandIn_FailNextResizes(0);
        EXPECT_EQ(LvStandIn_ResizeCalls(), resizes) << c.text;
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.text(), c.text);
        EXPECT_EQ(error.blockSize(), c.text.size() + 4);
    }
}

TEST(HostCluster, ClearEmptiesTheTextInItsHandle) {
    HostCluster error;
    error.preset(1, 1538, "Get Handle ");
    error.Clear();
    EXPECT_FALSE(error.failed());
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.text(), "");
    EXPECT_EQ(error.blockSize(), 4u);
}

TEST(HostCluster, DescribesTheReportAndAForeignTextBlock) {
    HostCluster error;
    error.preset(1, 1538, "Get Handle ");
    EXPECT_EQ(error.Describe(), "code 1538 (0x602), source \"Get Handle \"");

    // The library found another memory manager than the program's: its block shows that.
    alignas(std::max_align_t) unsigned char foreign[64] = {};
    void* block = foreign + 32;
    static_cast<QvxStringPtr>(block)->cnt = 0;
    QvxStringHandle kept = error.get()->source;
    error.get()->source = reinterpret_cast<QvxStringHandle>(&block);
    const std::string described = error.Describe();
    error.get()->source = kept;
    EXPECT_NE(described.find("not resized by this program's memory manager"), std::string::npos)
        << described;
}

}  // namespace
}  // namespace qvx::tools
