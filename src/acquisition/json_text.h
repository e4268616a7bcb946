// A small JSON writer for the run description: it escapes text, keeps the commas, and streams
// through a fixed buffer into a platform content sink, so it neither allocates nor throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os_services.h"

namespace qvx::acquisition {

// Members of objects up to kIndentedDepth deep go on lines of their own, and so do the
// objects and arrays in arrays that deep; the rest stays on its parent's line. Nesting beyond
// kMaxDepth is a bug of the caller.
class JsonText {
  public:
    explicit JsonText(platform::ContentSink& sink) : sink_(sink) {}
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The next value's name in the object being written.
    void Key(const char* name);

    void String(const char* text);
    void String(const char* text, std::size_t length);
    void Int(int64_t value);
    void UInt(uint64_t value);
    void Bool(bool value);
    void Null();

    // Hands what is buffered to the sink; false when any write into it failed.
    bool Finish();
    // The bytes handed to the sink so far.
    std::size_t BytesHanded() const { return handed_; }

  private:
    static constexpr int kMaxDepth = 8;
    static constexpr int kIndentedDepth = 2;
    static constexpr std::size_t kBufferBytes = 16384;

    void BeforeValue(bool container);
    void Quoted(const char* text, std::size_t length);
    void Begin(char bracket);
    void End(char bracket);
    void NewLine(int depth);
    void Put(char c);
    void Put(const char* text);
    void Flush();

    platform::ContentSink& sink_;
    char buffer_[kBufferBytes];
    std::size_t used_ = 0;
    std::size_t handed_ = 0;
    bool good_ = true;
    int depth_ = 0;
    bool hasMembers_[kMaxDepth + 1] = {};
    bool isObject_[kMaxDepth + 1] = {};
    bool onOwnLines_[kMaxDepth + 1] = {};
    bool afterKey_ = false;
};

// The length of the valid UTF-8 sequence that starts text[0] (1 to 4), or 0 when the bytes
// there are not one; at most available bytes are looked at.
std::size_t Utf8SequenceLength(const unsigned char* text, std::size_t available);

}  // namespace qvx::acquisition
