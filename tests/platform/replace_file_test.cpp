// Files replaced whole while a reader holds the old one open for a moment, as a follower of a
// run holds its description: the replacement waits the reader out instead of failing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/os_services.h"
#include "test_support.h"

namespace qvx::platform {
namespace {

void ProduceText(void* context, ContentSink& sink) {
    const std::string& text = *static_cast<const std::string*>(context);
    AppendContent(sink, text.data(), text.size());
}

std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ReplaceFile, AReaderHoldingTheOldFileOpenIsWaitedOut) {
    test::ScratchFolder dir{"replace_file"};
    const std::string path = dir.File("run.json");
    const std::string first = "the first description";
    ASSERT_TRUE(ReplaceFileWith(path.c_str(), ProduceText, const_cast<std::string*>(&first)));

    std::promise<void> opened;
    std::thread reader([&] {
        std::ifstream held(path, std::ios::binary);  // shared for reading and writing only
        opened.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    });
    ASSERT_EQ(opened.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string second = "the second description";
    const bool replaced =
        ReplaceFileWith(path.c_str(), ProduceText, const_cast<std::string*>(&second));
    reader.join();
    EXPECT_TRUE(replaced) << "a reader's moment with the file failed the replacement";
    EXPECT_EQ(Contents(path), second);
}

}  // namespace
}  // namespace qvx::platform
