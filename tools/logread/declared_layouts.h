// The channel layouts a run declares for its record boards, as the reader applies them: a
// declaration that is malformed or that the blocks contradict is reported and not applied,
// and the channel tags of an applied one are checked on every word read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "channel_layout.h"
#include "record_layout.h"

namespace qvx::tools {

class DeclaredLayouts {
  public:
    // properties: the run's; changes: every block size in force (a layout must fit each).
    DeclaredLayouts(const std::map<std::string, std::string>& properties, int boards,
                    const std::vector<LayoutChange>& changes);
    DeclaredLayouts() = default;

    // The layout applied to a board (0 = A, 1 = B), or null: its words stay words.
    const ChannelLayout* Applied(int board) const {
        return applied_[board] ? &*applied_[board] : nullptr;
    }
    bool Any() const { return applied_[0] || applied_[1]; }
    // Declarations refused: each problem, naming its property.
    const std::vector<std::string>& Refused() const { return refused_; }

    void CheckTags(const WordPosition& at, const uint32_t* words, uint32_t count) {
        if (tags_[at.board]) tags_[at.board]->Check(at, words, count);
    }
    // The check of a board's channel tags, or null when its layout declares none.
    const ChannelTagCheck* Tags(int board) const { return tags_[board] ? &*tags_[board] : nullptr; }
    // The tag mismatches found so far, one text per board that has any (board, text).
    std::vector<std::pair<int, std::string>> TagContradictions() const;

  private:
    std::optional<ChannelLayout> applied_[2];
    std::optional<ChannelTagCheck> tags_[2];
    std::vector<std::string> refused_;
};

// One line of what a layout says: "4 channels (ch0, ch1, ch2, ch3), value bits 0xFFFF
// unsigned, x 0.00030517578125 + -10 V, channel tag in bits 0xFF0000".
std::string DescribeLayout(const ChannelLayout& layout);

}  // namespace qvx::tools
