// Applying the declared layouts: each board's declaration checked against every block size
// of the run before any word is decoded by it.
#include "declared_layouts.h"

#include <cstdio>
#include <sstream>

namespace qvx::tools {

DeclaredLayouts::DeclaredLayouts(const std::map<std::string, std::string>& properties, int boards,
                                 const std::vector<LayoutChange>& changes) {
    // The loop below stops at boards, so without this test a declaration for board B would be
    // dropped unreported.
    if (boards == 1 && ParseChannelLayout(properties, 1).declared) {
        refused_.push_back(LayoutPrefix(1) + "*: a one-board run has no board B");
    }
    for (int board = 0; board < boards && board < 2; ++board) {
        LayoutDeclaration declaration = ParseChannelLayout(properties, board);
        // Problems are kept before the layout is tested, so a declaration that yields no layout
        // still says why.
        refused_.insert(refused_.end(), declaration.problems.begin(), declaration.problems.end());
        if (!declaration.layout) continue;
        std::string contradiction;
        // One layout holds for the whole run, so it must fit the block size of each change. The
        // first misfit ends the search and gives the board a single message.
        for (const LayoutChange& change : changes) {
            contradiction = LayoutBlockContradiction(*declaration.layout, board,
                                                     change.layout.BlockWords(board));
            if (!contradiction.empty()) break;
        }
        if (!contradiction.empty()) {
            // The board's applied_ and tags_ stay empty, so Applied returns null and CheckTags
            // skips its words; the other board is still judged by itself.
            refused_.push_back(contradiction);
            continue;
        }
        applied_[board] = *declaration.layout;
        // The tag check exists only beside an applied layout.
        if (declaration.layout->HasTag()) tags_[board].emplace(*declaration.layout);
    }
}

// Reads the counts as they stand, so a call made before the words have gone through CheckTags
// finds nothing for them. A board without a tag check or without mismatches adds no entry, hence
// the board number in each pair.
std::vector<std::pair<int, std::string>> DeclaredLayouts::TagContradictions() const {
    std::vector<std::pair<int, std::string>> texts;
    for (int board = 0; board < 2; ++board) {
        if (tags_[board] && tags_[board]->Mismatches() != 0) {
            texts.emplace_back(board, tags_[board]->Describe(board));
        }
    }
    return texts;
}

std::string DescribeLayout(const ChannelLayout& layout) {
    std::ostringstream text;
    text << layout.channels << (layout.channels == 1 ? " channel (" : " channels (");
    for (std::size_t i = 0; i < layout.names.size(); ++i)
        text << (i ? ", " : "") << layout.names[i];
    // Room for 0x, eight hex digits and the terminator. The stream copies the text at once, so the
    // buffer can be used again for the tag mask.
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%X", layout.valueMask);
    text << "), value bits " << mask << (layout.isSigned ? " signed" : " unsigned") << ", x "
         << ShortestNumber(layout.scale) << " + " << ShortestNumber(layout.offset);
    if (!layout.unit.empty()) text << ' ' << layout.unit;
    if (layout.HasTag()) {
        std::snprintf(mask, sizeof mask, "0x%X", layout.tagMask);
        text << ", channel tag in bits " << mask;
    }
    return text.str();
}

}  // namespace qvx::tools
