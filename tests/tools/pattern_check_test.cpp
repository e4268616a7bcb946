// The pattern check shared by the tools: clean streams pass, and each kind of fault is found
// at the right record, board and offset with the indices expected and found.
#include "pattern_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace qvx::tools {
namespace {

// Two different tags, so that a word laid in the wrong board's block would show as foreign.
constexpr uint32_t kTagA = 1;
constexpr uint32_t kTagB = 2;

// A board's stream: the words it delivers, in order.
std::vector<uint32_t> Stream(uint32_t tag, uint32_t first, std::size_t count) {
    std::vector<uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = PatternWord(tag, first + static_cast<uint32_t>(i));
    }
    return words;
}

// Lays two streams out as records: board A's block, then board B's.
std::vector<uint32_t> Records(const RecordLayout& layout, const std::vector<uint32_t>& a,
                              const std::vector<uint32_t>& b) {
    std::vector<uint32_t> words;
    // The number of records comes from board A alone. Board B's stream must hold as many blocks,
    // and it is not read at all with a single board, where an empty one will do.
    const std::size_t records = a.size() / layout.wordsA;
    for (std::size_t r = 0; r < records; ++r) {
        words.insert(words.end(), a.begin() + r * layout.wordsA,
                     a.begin() + (r + 1) * layout.wordsA);
        if (layout.TwoBoards()) {
            words.insert(words.end(), b.begin() + r * layout.wordsB,
                         b.begin() + (r + 1) * layout.wordsB);
        }
    }
    return words;
}

// Runs the words through a new checker in pieces of `chunk` words, with 0 for all at once. The
// pieces stand for reads of any size and must not change the result.
PatternChecker CheckAll(const RecordLayout& layout, const std::vector<uint32_t>& words,
                        std::size_t chunk = 0) {
    PatternChecker checker(layout);
    if (chunk == 0) chunk = words.size();
    for (std::size_t at = 0; at < words.size(); at += chunk) {
        checker.Feed(words.data() + at, std::min(chunk, words.size() - at));
    }
    // Only the end of the file can show that the last record is incomplete, so it must be called
    // before the results are read.
    checker.EndOfFile();
    return checker;
}

TEST(PatternCheck, CleanTwoBoardRecordsPassInAnyChunking) {
    const RecordLayout layout{16, 8};
    const auto words = Records(layout, Stream(kTagA, 500, 16 * 10), Stream(kTagB, 7, 8 * 10));
    // A record has 24 words, so 1 and 5 cut through blocks, 24 meets the records exactly and 1000
    // is more than the 240 words there are.
    for (std::size_t chunk :
         {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{24}, std::size_t{1000}}) {
        const PatternChecker checker = CheckAll(layout, words, chunk);
        EXPECT_TRUE(checker.Clean()) << "chunks of " << chunk;
        EXPECT_EQ(checker.Records(), 10u);
        EXPECT_EQ(checker.Stream(0).words, 160u);
        EXPECT_EQ(checker.Stream(0).tag, kTagA);
        EXPECT_EQ(checker.Stream(0).firstIndex, 500u);
        // 10 blocks of 16 words from index 500 end at 500 + 160 - 1 = 659; for board B it is 7 +
        // 80 - 1 = 86.
        EXPECT_EQ(checker.Stream(0).lastIndex, 659u);
        EXPECT_EQ(checker.Stream(1).words, 80u);
        EXPECT_EQ(checker.Stream(1).tag, kTagB);
        EXPECT_EQ(checker.Stream(1).firstIndex, 7u);
        EXPECT_EQ(checker.Stream(1).lastIndex, 86u);
        EXPECT_TRUE(checker.Faults().empty());
    }
}

TEST(PatternCheck, IndicesWrapAroundWithoutAFault) {
    const RecordLayout layout{8, 0};
    // The first 21 words reach the highest index and the other 43 run from 0 to 42, so the wrap
    // lies inside a block and not on its edge.
    const PatternChecker checker =
        CheckAll(layout, Records(layout, Stream(kTagA, kPatternIndexMask - 20, 64), {}));
    EXPECT_TRUE(checker.Clean());
    EXPECT_EQ(checker.Stream(0).lastIndex, 42u);  // 2^28 - 21 + 63, wrapped
}

// Each case spoils one stream at one stream position.
struct FaultCase {
    const char* name;
    RecordLayout layout;
    int board;             // the stream spoilt
    std::size_t position;  // in that stream
    // Changes the stream in place and keeps its length, so that the number of records stays the
    // same and no partial record adds a fault of its own.
    void (*spoil)(std::vector<uint32_t>& stream, std::size_t position);
    FaultKind kind;
    // Not compared for a foreign tag, where the test looks at the tags instead.
    uint32_t expectedIndex;  // relative to the stream's first index
    uint32_t foundIndex;
    // How many words the first fault covers: the size of the gap, or the length of the run of
    // wrong words.
    uint64_t faultWords;
    uint64_t wordsLost;  // a word written over is lost as well
};

// Not 0, so that the zeros of a stale block cannot pass for the start of the stream.
constexpr uint32_t kFirst = 1000;

// From p on, each word is one ahead: at position 37 the checker expects index 37 and finds 38,
// counted from kFirst.
void LoseOne(std::vector<uint32_t>& s, std::size_t p) {
    s.erase(s.begin() + static_cast<std::ptrdiff_t>(p));
    s.push_back(s.back() + 1);  // the stream keeps its length
}
// Needs p of at least 1, since the word before p is the one doubled. The words after it follow on
// in order, so nothing is lost except the last word, which lies past the end of what is checked.
void RepeatOne(std::vector<uint32_t>& s, std::size_t p) {
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(p), s[p - 1]);
    s.pop_back();
}
// Position 21 then holds 22, which looks like a loss until 21 arrives one word later. The fault
// must end up as reordered with no word lost.
void SwapTwo(std::vector<uint32_t>& s, std::size_t p) { std::swap(s[p], s[p + 1]); }
// Tag 7 belongs to neither board. The word that should be there is gone, so the case counts one
// foreign and one lost word.
void ForeignOne(std::vector<uint32_t>& s, std::size_t p) { s[p] = PatternWord(7, kFirst + 1); }
// Writes 16 zeros, a whole block of the layout it is used with. The 16 indices written over never
// come, so they are lost as well.
void StaleBlock(std::vector<uint32_t>& s, std::size_t p) {
    std::fill(s.begin() + static_cast<std::ptrdiff_t>(p),
              s.begin() + static_cast<std::ptrdiff_t>(p + 16), 0u);
}
// Needs p of at least 16, so that source and target do not overlap. At 48 the indices 0 to 15 come
// again, and when 64 follows, the 16 from 48 to 63 are missed: 16 repeated words and 16 lost.
void OldBlock(std::vector<uint32_t>& s, std::size_t p) {
    // A block that kept what the buffer held from an earlier pass, as after a failed DMA.
    std::copy(s.begin(), s.begin() + 16, s.begin() + static_cast<std::ptrdiff_t>(p));
}
// Adding to the whole word raises the index and leaves the tag alone, as long as the index stays
// clear of its upper limit; the streams here are far below it.
void LoseTen(std::vector<uint32_t>& s, std::size_t p) {
    for (std::size_t i = p; i < s.size(); ++i) s[i] += 10;
}

const FaultCase kFaultCases[] = {
    {"lost word, one board", {16, 0}, 0, 37, LoseOne, FaultKind::Lost, 37, 38, 1, 1},
    {"ten lost words, board B", {16, 16}, 1, 40, LoseTen, FaultKind::Lost, 40, 50, 10, 10},
    {"repeated word, board A", {16, 16}, 0, 37, RepeatOne, FaultKind::Repeated, 37, 36, 1, 0},
    {"reordered words, board B", {16, 8}, 1, 21, SwapTwo, FaultKind::Reordered, 21, 22, 1, 0},
    {"foreign tag", {16, 0}, 0, 5, ForeignOne, FaultKind::ForeignTag, 5, 1, 1, 1},
    {"stale zeros, board B", {16, 16}, 1, 32, StaleBlock, FaultKind::ForeignTag, 32, 0, 16, 16},
    {"block of old data", {16, 16}, 0, 48, OldBlock, FaultKind::Repeated, 48, 0, 16, 16},
};

// GoogleTest finds this by the type's namespace and prints the name of a failing case in place of
// its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class PatternFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PatternFaults, FirstFaultIsWhereTheStreamWasSpoilt) {
    const FaultCase& c = GetParam();
    const std::size_t records = 8;
    // With one board wordsB is 0 and the second stream is empty.
    std::vector<uint32_t> a = Stream(kTagA, kFirst, c.layout.wordsA * records);
    std::vector<uint32_t> b = Stream(kTagB, kFirst, c.layout.wordsB * records);
    c.spoil(c.board == 0 ? a : b, c.position);

    // 7 divides neither 8 nor 16, so the pieces end at changing places within the blocks.
    const PatternChecker checker = CheckAll(c.layout, Records(c.layout, a, b), 7);
    ASSERT_FALSE(checker.Clean());
    const std::vector<Fault> faults = checker.Faults();
    ASSERT_FALSE(faults.empty());
    const Fault& fault = faults.front();
    const uint32_t block = c.layout.BlockWords(c.board);
    EXPECT_EQ(fault.kind, c.kind) << FaultKindName(fault.kind);
    EXPECT_EQ(fault.at.board, c.board);
    // The position counts within one board's stream, not in the file. For board B with blocks of
    // 8, position 21 is record 2, offset 5.
    EXPECT_EQ(fault.at.record, c.position / block);
    EXPECT_EQ(fault.at.offset, c.position % block);
    EXPECT_EQ(fault.words, c.faultWords);
    if (c.kind == FaultKind::ForeignTag) {
        EXPECT_EQ(fault.expectedTag, c.board == 0 ? kTagA : kTagB);
        // Read from the stream after it was spoilt, so the same line serves for tag 7 and for the
        // zeros.
        EXPECT_EQ(fault.foundTag, PatternTag(c.board == 0 ? a[c.position] : b[c.position]));
    } else {
        // The table counts from 0 and the stream from kFirst, so an expected 37 is index 1037.
        EXPECT_EQ(fault.expectedIndex, kFirst + c.expectedIndex);
        EXPECT_EQ(fault.foundIndex, kFirst + c.foundIndex);
    }
    EXPECT_EQ(checker.WordsLost(), c.wordsLost);
    // The other board's stream is untouched.
    if (c.layout.TwoBoards()) {
        // A fault must be charged to its own board. If the checker lost its place between the
        // blocks, the other stream would be full of faults too.
        EXPECT_TRUE(checker.Stream(1 - c.board).Clean());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             // GoogleTest allows only letters, digits and underscores in such
                             // names, and they must differ from each other. "foreign tag" becomes
                             // foreign_tag; two names that differ only in punctuation would clash.
                             std::string name = param.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST(PatternCheck, PartialTrailingRecordIsAFault) {
    const RecordLayout layout{16, 8};
    std::vector<uint32_t> words =
        Records(layout, Stream(kTagA, 0, 16 * 4), Stream(kTagB, 0, 8 * 4));
    // 4 records of 24 words are 96; 91 are left, so the last record has 16 + 3 = 19 words.
    words.resize(words.size() - 5);  // record 3 keeps board A's block and 3 words of B's
    const PatternChecker checker = CheckAll(layout, words);
    EXPECT_FALSE(checker.Clean());
    // The incomplete record is not counted, and its number as a fault is 3 because records count
    // from 0.
    EXPECT_EQ(checker.Records(), 3u);
    const std::vector<Fault> faults = checker.Faults();
    ASSERT_EQ(faults.size(), 1u);
    const Fault& fault = faults.front();
    EXPECT_EQ(fault.kind, FaultKind::PartialRecord);
    EXPECT_EQ(fault.at.record, 3u);
    // The data ended inside board B's block, so the fault names that board, while its word count
    // covers the whole unfinished record.
    EXPECT_EQ(fault.at.board, 1);
    EXPECT_EQ(fault.words, 19u);
    // The words that are there follow on without a gap. Only the record is at fault, so Clean of
    // the checker and Clean of a stream can differ.
    EXPECT_TRUE(checker.Stream(0).Clean());
    EXPECT_TRUE(checker.Stream(1).Clean());
}

TEST(PatternCheck, FilesContinueOneStreamButEachMustEndOnARecord) {
    const RecordLayout layout{4, 4};
    const auto words = Records(layout, Stream(kTagA, 0, 4 * 6), Stream(kTagB, 0, 4 * 6));
    PatternChecker whole(layout);
    // A record has 8 words here, 4 of each board.
    whole.Feed(words.data(), 16);  // file 1: two records
    whole.EndOfFile();
    // The first word must follow on from the last of file 1. EndOfFile checks the record boundary
    // but keeps the expected index; a reset would hide words lost between two files.
    whole.Feed(words.data() + 16, words.size() - 16);  // file 2: the rest
    whole.EndOfFile();
    EXPECT_TRUE(whole.Clean());
    EXPECT_EQ(whole.Records(), 6u);

    PatternChecker cut(layout);
    // 12 words are one record and board A's block of the next, so the cut falls between the two
    // boards and not within a block. It must be found all the same.
    cut.Feed(words.data(), 12);  // file 1 ends inside record 1
    cut.EndOfFile();
    EXPECT_FALSE(cut.Clean());
    ASSERT_FALSE(cut.Faults().empty());
    EXPECT_EQ(cut.Faults().front().kind, FaultKind::PartialRecord);
    EXPECT_EQ(cut.Faults().front().at.record, 1u);
}

TEST(PatternCheck, ManyFaultsAreCountedWhileTheListStaysBounded) {
    const RecordLayout layout{100, 0};
    std::vector<uint32_t> a;
    // The indices are 0, 2, 4 and so on, so each word after the first opens a gap of one.
    for (uint32_t i = 0; i < 10000; ++i) a.push_back(PatternWord(kTagA, 2 * i));  // every other
    const PatternChecker checker = CheckAll(layout, a);
    EXPECT_EQ(checker.Stream(0).gaps, 9999u);
    EXPECT_EQ(checker.WordsLost(), 9999u);
    // The list stops growing at its limit, but the counts must go on, so the number of faults must
    // be taken from the counts and not from the size of the list.
    EXPECT_EQ(checker.Faults().size(), StreamChecker::kMaxFaults);
}

TEST(PatternCheck, LateWordsFarBehindAreToldFromRepeats) {
    // 10 11 13 14 12 11: 12 arrives late (reordered), the second 11 is a repeat.
    const RecordLayout layout{6, 0};
    const std::vector<uint32_t> a = {PatternWord(kTagA, 10), PatternWord(kTagA, 11),
                                     PatternWord(kTagA, 13), PatternWord(kTagA, 14),
                                     PatternWord(kTagA, 12), PatternWord(kTagA, 11)};
    // 13 opens a gap for 12, and the late 12 fills it, which takes the lost count back to 0. No
    // open gap holds 11, so its second arrival is a repeat.
    const PatternChecker checker = CheckAll(layout, a);
    EXPECT_EQ(checker.Stream(0).reorderedWords, 1u);
    EXPECT_EQ(checker.Stream(0).repeatedWords, 1u);
    EXPECT_EQ(checker.WordsLost(), 0u);
    const std::vector<Fault> faults = checker.Faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].kind, FaultKind::Reordered);
    // The fault keeps the place where 13 came too early, offset 2, not offset 4 where 12 turned
    // up.
    EXPECT_EQ(faults[0].at.offset, 2u);
    EXPECT_EQ(faults[1].kind, FaultKind::Repeated);
    EXPECT_EQ(faults[1].at.offset, 5u);
}

// The counts a plain model gives: the open gaps searched newest first, one by one, in index
// space with wrapping. The checker must agree with it word for word on any data.
struct ModelCounts {
    uint64_t gaps = 0, lost = 0, repeated = 0, reordered = 0, foreign = 0;
};

// Needs at least one word, as the first sets the tag and the expected index. Each later word is
// then foreign, behind or not behind the expected index. A word that is behind either fills part
// of an open gap or is a repeat.
ModelCounts ModelCheck(const std::vector<uint32_t>& words) {
    struct Gap {
        uint32_t start, length;
    };
    // Half the index range, 2^27, divides ahead from behind, since with wrapping every index is
    // both.
    constexpr uint32_t kHalf = (kPatternIndexMask + 1) / 2;
    ModelCounts counts;
    std::vector<Gap> gaps;
    const uint32_t tag = PatternTag(words.front());
    uint32_t expected = (PatternIndex(words.front()) + 1) & kPatternIndexMask;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const uint32_t index = PatternIndex(words[i]);
        if (PatternTag(words[i]) != tag) {
            ++counts.foreign;
            continue;
        }
        // The masked difference works across the wrap. With 12 expected, 13 gives 1 and is ahead,
        // while 11 gives 2^28 - 1 and is behind.
        const uint32_t ahead = (index - expected) & kPatternIndexMask;
        if (ahead >= kHalf) {
            // Searched from the newest, because after a wrap two gaps may hold the same index. The
            // masked difference also finds an index in a gap that itself runs over the wrap.
            auto gap = std::find_if(gaps.rbegin(), gaps.rend(), [index](const Gap& g) {
                return ((index - g.start) & kPatternIndexMask) < g.length;
            });
            if (gap == gaps.rend()) {
                ++counts.repeated;
                continue;
            }
            // The word was counted as lost when the gap was opened, so its arrival takes that
            // back.
            --counts.lost;
            ++counts.reordered;
            const uint32_t into = (index - gap->start) & kPatternIndexMask;
            // The word splits its gap in two. With a gap of 12 to 14 and index 13, one index stays
            // on the left and 14 becomes the right part. This must be worked out before the length
            // is cut below.
            const Gap right{(index + 1) & kPatternIndexMask, gap->length - into - 1};
            gap->length = into;
            // The base of a reverse iterator points one past its element, so prev gives the same
            // gap as a forward iterator.
            auto left = std::prev(gap.base());
            // The insert may move the vector's storage, so `left` is taken anew from its result
            // and `gap` must not be used after this.
            if (right.length > 0) left = gaps.insert(std::next(left), right) - 1;
            // The left part is empty if the word was the first of its gap. It is removed last,
            // when the right part is already in place.
            if (left->length == 0) gaps.erase(left);
            continue;
        }
        if (ahead > 0) {
            ++counts.gaps;
            counts.lost += ahead;
            gaps.push_back(Gap{expected, ahead});
            // Forgets the oldest gap beyond 256. A late word for it is then counted as repeated
            // and stays lost, so this limit is part of what the checker has to agree with.
            if (gaps.size() > 256) gaps.erase(gaps.begin());
        }
        // Only a word that is not behind moves the expected index; late, repeated and foreign
        // words leave it where it was.
        expected = (index + 1) & kPatternIndexMask;
    }
    return counts;
}

// The generator's result type may be wider than 32 bits, though its values are not.
uint32_t Draw(std::mt19937& random) { return static_cast<uint32_t>(random()); }

// A name and a function that makes the word at position i. The lambdas below capture nothing, so
// they convert to this pointer.
struct ArbitraryData {
    const char* name;
    uint32_t (*word)(std::mt19937& random, uint32_t i);
};

// Data of every shape a log may hold: waveforms, noise, a pattern badly shuffled.
const ArbitraryData kArbitraryData[] = {
    {"four channel sine",
     [](std::mt19937&, uint32_t i) -> uint32_t {
         // The level stays between 2768 and 62768, so it fits in 16 bits and never runs into the
         // channel number above it.
         const double level = 32768.0 + 30000.0 * std::sin(0.0245 * (i / 4 + 64 * (i % 4)));
         return ((i % 4) << 16) | static_cast<uint32_t>(level);
     }},
    {"ramp with noise",
     [](std::mt19937& random, uint32_t i) -> uint32_t {
         // The ramp rises by 256 a word and the noise reaches 4095, so neighbours often come out
         // of order. The mask keeps 20 bits, and the ramp starts again every 4096 words.
         return (i * 256 + Draw(random) % 4096) & 0xFFFFFu;
     }},
    {"noise of one tag, indices wrapping",
     [](std::mt19937& random, uint32_t) -> uint32_t { return PatternWord(kTagA, Draw(random)); }},
    {"noise of any tag",
     [](std::mt19937& random, uint32_t) -> uint32_t { return uint32_t(Draw(random)); }},
    {"pattern with words moved and dropped",
     [](std::mt19937& random, uint32_t i) -> uint32_t {
         // Of 64 draws 60 leave the word in its place. The others jump ahead by 60 * 97 - 3000 =
         // 2820 to 63 * 97 - 3000 = 3111, and the words that follow then fall back into the gap.
         const uint32_t jitter = Draw(random) % 64;
         return PatternWord(kTagA, jitter < 60 ? i : i + jitter * 97 - 3000);
     }},
    {"pattern wrapping with jumps of near half the range",
     [](std::mt19937& random, uint32_t i) -> uint32_t {
         // From one word to the next the index moves by 2^27 - 5, give or take 7, so the distance
         // from the expected index lies on both sides of the half where ahead turns into behind.
         return PatternWord(kTagA, i * ((kPatternIndexMask + 1) / 2 - 5) + Draw(random) % 8);
     }},
};

TEST(PatternCheck, CountsOnAnyDataAgreeWithThePlainModel) {
    for (const ArbitraryData& data : kArbitraryData) {
        SCOPED_TRACE(data.name);
        // Seeded anew for each kind of data, so every run gives the same words and a failure can
        // be repeated.
        std::mt19937 random(12);
        std::vector<uint32_t> words(30000);
        for (uint32_t i = 0; i < words.size(); ++i) words[i] = data.word(random, i);
        const RecordLayout layout{1000, 0};
        // 777 does not divide the block of 1000, so the pieces and the blocks end at different
        // places. The 30000 words are whole records, so no partial record comes in.
        const PatternChecker checker = CheckAll(layout, words, 777);
        const StreamStats& stats = checker.Stream(0);
        const ModelCounts model = ModelCheck(words);
        EXPECT_EQ(stats.words, words.size());
        EXPECT_EQ(stats.gaps, model.gaps);
        EXPECT_EQ(stats.lostWords, model.lost);
        EXPECT_EQ(stats.repeatedWords, model.repeated);
        EXPECT_EQ(stats.reorderedWords, model.reordered);
        EXPECT_EQ(stats.foreignWords, model.foreign);
    }
}

TEST(PatternCheck, DescriptionNamesRecordBoardAndIndices) {
    Fault fault;
    fault.kind = FaultKind::Lost;
    // Record 12, board 1, offset 100. The board is an index into the names, so the text says board
    // 2.
    fault.at = WordPosition{12, 1, 100};
    fault.expectedIndex = 5000;
    fault.foundIndex = 5003;
    // 5003 is 0x138B and the tag 2 stands in the top four bits, which gives the 0x2000138B in the
    // text.
    fault.word = PatternWord(kTagB, 5003);
    fault.words = 3;
    const std::string names[2] = {"1", "2"};
    EXPECT_EQ(DescribeFault(fault, names),
              "lost 3 words at record 12, board 2, offset 100: expected index 5000, found 5003 "
              "(word 0x2000138B)");
}

}  // namespace
}  // namespace qvx::tools
