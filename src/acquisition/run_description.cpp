// The run's record and the writing of its description file, in the order of its keys.
#include "acquisition/run_description.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "acquisition/capture_state.h"
#include "acquisition/json_text.h"
#include "acquisition/log_writer.h"
#include "acquisition/run_properties.h"
#include "acquisition/status.h"
#include "board_access.h"
#include "control/control_operations.h"
#include "core/board_table.h"
#include "core/error_report.h"
#include "platform/os_services.h"
#include "qvx_version.h"

namespace qvx::acquisition {
namespace {

constexpr int32_t kSucceeded = static_cast<int32_t>(kApiSuccess);
constexpr int32_t kRefused = 0;
constexpr int32_t kMaxBlockChanges = 4096;
// The paths of a run's files share one pool; a path that no longer fits is listed as null.
constexpr std::size_t kPathPoolBytes = 1u << 20;
constexpr char kDescriptionSuffix[] = ".run.json";
// Room kept beside the description beyond its last size, so that the run's end still reaches
// it on a disk the log files filled.
constexpr std::size_t kSpareRoomBytes = 64u << 10;

// In a one-board transfer words[1] must be 0: the comparison covers both words, so a leftover
// value would look like a change of size.
struct BlockSizes {
    bool twoBoards;
    uint32_t words[2];
    bool operator==(const BlockSizes&) const = default;
};

// The sizes hold from wordOffset, counted in words from the start of the run, until the next
// entry's offset.
struct BlockChange {
    uint64_t wordOffset;
    BlockSizes sizes;
};

// Outlives a run: StartRun copies the last one noted, so one set-up can serve several runs. While
// known is false, record_boards is written as an empty array.
struct SetUpRecord {
    bool known;
    int32_t boards[2];  // board A, board B (0 in a one-board set-up)
    uint32_t thresholds[2];
};

// A status counter's value when the run started: what the run alone added is the difference.
struct Baseline {
    uint64_t wordsHanded;
    uint64_t wordsNotWritten;
    uint64_t failedWrites;
    uint64_t writersAbandoned;
};

// A run is active from StartRun to Finish. An end noted by the engine leaves it active with
// endNoted and ended both set, until a later call on the caller's thread writes the final
// description. endReason and endMs mean something only once ended is true.
struct RunRecord {
    bool active;      // started and not yet ended
    bool describing;  // descriptions were on when it started
    bool endNoted;    // the engine ended it; its final description is still to be written
    bool ended;
    RunEnd endReason;
    uint64_t startMs;
    uint64_t endMs;
    char descriptionPath[platform::kMaxReplacedPath];
    char folder[platform::kMaxReplacedPath];  // the full path of its folder, separator included
    std::size_t folderLength;
    // The run's files are the fileCount consecutive list entries from here. It is not 0 when an
    // earlier run's files are still listed: after three of those, a new run starts at index 3.
    int32_t firstListIndex;
    int32_t fileCount;
    uint64_t fileIndexDescribed;  // the writer's current file when last written
    SetUpRecord setUp;
    Baseline baseline;
    int32_t blockChangeCount;
    uint64_t blockChangesDropped;
};

// Caller's thread only (see the header's contract).
bool g_descriptionsOn = true;
bool g_failureOwed = false;
SetUpRecord g_lastSetUp = {};
BlockSizes g_lastBlocks = {};  // the last transfer's, run or not
bool g_lastBlocksKnown = false;
RunRecord g_run = {};
BlockChange g_blockChanges[kMaxBlockChanges];
char g_pathPool[kPathPoolBytes];
std::size_t g_pathPoolUsed = 0;
int32_t g_pathAt[kMaxLogFiles];              // offset in the pool per list index, -1 for none
platform::SpareRoom* g_spareRoom = nullptr;  // the running run's, given back before its end

uint64_t Counter(StatusIndex index) { return Status.Get(index); }

// The values must stay in the order of Baseline's fields, since the initialization goes by
// position.
Baseline BaselineNow() {
    return {Counter(StatusIndex::WordsHanded), Counter(StatusIndex::WordsNotWritten),
            Counter(StatusIndex::FailedWrites), Counter(StatusIndex::WritersAbandoned)};
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The length of path's folder part, its last separator included (0 for a bare name).
std::size_t FolderLength(const char* path) {
    std::size_t folder = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        // The last separator wins: in C:\data\a.bin the second one is at index 7, which gives a
        // folder length of 8.
        if (IsSeparator(path[i])) folder = i + 1;
    }
    return folder;
}

// A file in the description's folder is listed by its name alone, any other by its full path
// (or as given when that cannot be had).
const char* DescribedPath(const char* fileName, char* full, std::size_t size) {
    // The result can point into full or be fileName itself, so the caller has to copy it while
    // both still exist.
    if (!platform::FullPath(fileName, full, size)) return fileName;
    const std::size_t folder = FolderLength(full);
    // The comparison is byte for byte, so the same folder spelled in another case gives a full
    // path. If the run's own folder could not be found, its length is 0 and a path with a folder
    // part never matches.
    if (folder == g_run.folderLength && std::strncmp(full, g_run.folder, folder) == 0) {
        return full + folder;
    }
    return full;
}

void KeepPath(int32_t listIndex, const char* fileName) {
    if (listIndex < 0 || listIndex >= kMaxLogFiles) return;
    char full[platform::kMaxReplacedPath];
    const char* described = DescribedPath(fileName, full, sizeof full);
    const std::size_t length = std::strlen(described);
    // Cleared before the room check, so a path that does not fit leaves no offset from an earlier
    // run behind.
    g_pathAt[listIndex] = -1;
    // g_pathPoolUsed never exceeds the pool's size, so the subtraction cannot wrap. A later,
    // shorter path may still fit after one was refused.
    if (length + 1 > kPathPoolBytes - g_pathPoolUsed) return;
    std::memcpy(g_pathPool + g_pathPoolUsed, described, length + 1);
    g_pathAt[listIndex] = static_cast<int32_t>(g_pathPoolUsed);
    g_pathPoolUsed += length + 1;
}

// ISO 8601 in UTC with milliseconds, from milliseconds since 1970 (days to civil date after
// H. Hinnant's algorithm).
void FormatUtc(uint64_t ms, char* text, std::size_t size) {
    const int64_t days = static_cast<int64_t>(ms / 86400000u);
    const uint32_t inDay = static_cast<uint32_t>(ms % 86400000u);
    // Counts days from 1 March of year 0, which puts the leap day at the end of each shifted year.
    // For 29 February 2000, days is 11016 and z is 730484, giving era 4 and dayOfEra 146096.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // Takes out the leap days before dividing by 365. In the example (146096 - 100 + 4 - 1) / 365
    // gives 399, the last year of the era, and dayOfYear becomes 365.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and 153 is the number of days in five months from March. Day
    // 365 gives month 11, then day 365 - 337 + 1 = 29.
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the shifted year but belong to the next calendar year: 399 + 4 *
    // 400 + 1 = 2000.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(text, size, "%04d-%02d-%02dT%02u:%02u:%02u.%03uZ", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), inDay / 3600000u,
                  inDay / 60000u % 60u, inDay / 1000u % 60u, inDay % 1000u);
}

const char* EndReasonName(RunEnd reason) {
    switch (reason) {
        case RunEnd::Close:
            return "close";
        case RunEnd::TooSlow:
            return "too_slow";
        case RunEnd::FailedWrite:
            return "failed_write";
        case RunEnd::Reset:
            return "reset";
    }
    return "close";
}

// Nothing handed to the writer during the run was lost.
bool NothingLost() {
    // The counters run on from one run to the next, so only their growth since the start tells
    // about this one. Failed closes count as failed writes too, which is why CloseLogFiles closes
    // the streams before it calls EndRun.
    const Baseline now = BaselineNow();
    return now.wordsNotWritten == g_run.baseline.wordsNotWritten &&
           now.failedWrites == g_run.baseline.failedWrites &&
           now.writersAbandoned == g_run.baseline.writersAbandoned;
}

void WriteBoards(JsonText& json) {
    json.Key("boards");
    json.BeginArray();
    for (int32_t i = 0; i < core::BoardCount(); ++i) {
        const core::BoardRecord& board = core::BoardAt(i);
        // The low byte comes first: bytes 0x34 and 0x12 are written as 0x1234.
        const uint16_t ssid =
            static_cast<uint16_t>(board.deviceKey.bytes[kKeySubsystemId] |
                                  (board.deviceKey.bytes[kKeySubsystemId + 1] << 8));
        char ssidText[8];
        std::snprintf(ssidText, sizeof ssidText, "0x%04X", static_cast<unsigned>(ssid));
        json.BeginObject();
        json.Key("number");
        json.Int(board.boardNumber);
        json.Key("bus");
        json.UInt(board.bus);
        json.Key("slot");
        json.UInt(board.slot);
        json.Key("ssid");
        json.String(ssidText);
        json.Key("model");
        json.String(core::LookupModelName(ssid));
        json.EndObject();
    }
    json.EndArray();
}

// Who writes the run: a reader on the same host can tell whether it still runs.
void WriteWriterProcess(JsonText& json) {
    char host[256];
    json.Key("host");
    if (platform::ThisHostName(host, sizeof host)) {
        json.String(host);
    } else {
        json.Null();
    }
    json.Key("process_id");
    json.UInt(platform::ThisProcessId());
    json.Key("process_system");
    json.String(platform::ProcessIdSystem());
}

void WriteBlockSizes(JsonText& json, const BlockSizes& sizes) {
    json.BeginArray();
    json.UInt(sizes.words[0]);
    if (sizes.twoBoards) json.UInt(sizes.words[1]);
    json.EndArray();
}

void WriteBlocks(JsonText& json) {
    const bool known = g_run.blockChangeCount > 0;
    // Bound even when no change is recorded, but read only when known is true. block_words and
    // record_words give the sizes the run began with; the same entry also leads block_changes.
    const BlockSizes& first = g_blockChanges[0].sizes;
    json.Key("block_words");
    if (known) {
        WriteBlockSizes(json, first);
    } else {
        json.Null();
    }
    json.Key("record_words");
    if (known) {
        // Widened before adding, so the sum of two large 32-bit sizes cannot wrap.
        json.UInt(uint64_t{first.words[0]} + (first.twoBoards ? first.words[1] : 0));
    } else {
        json.Null();
    }
    json.Key("block_changes");
    json.BeginArray();
    for (int32_t i = 0; i < g_run.blockChangeCount; ++i) {
        json.BeginObject();
        json.Key("word_offset");
        json.UInt(g_blockChanges[i].wordOffset);
        json.Key("block_words");
        WriteBlockSizes(json, g_blockChanges[i].sizes);
        json.EndObject();
    }
    json.EndArray();
    if (g_run.blockChangesDropped != 0) {
        json.Key("block_changes_dropped");
        json.UInt(g_run.blockChangesDropped);
    }
}

void WriteRecordBoards(JsonText& json) {
    json.Key("record_boards");
    json.BeginArray();
    const int32_t boards = g_run.setUp.boards[1] != 0 ? 2 : 1;
    for (int32_t i = 0; i < boards && g_run.setUp.known; ++i) {
        const int32_t number = g_run.setUp.boards[i];
        // Read when the description is written, unlike the boards and thresholds, which were
        // copied at the start. A setting changed during the run therefore shows in the next
        // rewrite.
        const control::RecordedSettings& settings = control::RecordedSettingsOf(number);
        json.BeginObject();
        json.Key("number");
        json.Int(number);
        json.Key("input_threshold");
        json.UInt(g_run.setUp.thresholds[i]);
        json.Key("input_mode");
        if (settings.inputModeSet) {
            json.Int(settings.inputMode);
        } else {
            json.Null();
        }
        json.Key("channels");
        if (settings.channelsSet) {
            json.BeginObject();
            json.Key("selection");
            json.Int(settings.channelSelection);
            json.Key("value");
            json.Int(settings.channelValue);
            json.EndObject();
        } else {
            json.Null();
        }
        json.EndObject();
    }
    json.EndArray();
}

void WriteFiles(JsonText& json) {
    json.Key("files");
    json.BeginArray();
    for (int32_t k = 0; k < g_run.fileCount; ++k) {
        const int32_t listIndex = g_run.firstListIndex + k;
        json.BeginObject();
        json.Key("path");
        if (g_pathAt[listIndex] >= 0) {
            json.String(g_pathPool + g_pathAt[listIndex]);
        } else {
            json.Null();
        }
        json.Key("words");
        json.UInt(LogFileWords(listIndex));
        json.EndObject();
    }
    json.EndArray();
}

void WriteStatus(JsonText& json) {
    constexpr int32_t kCount = static_cast<int32_t>(StatusIndex::Count);
    uint64_t values[kCount];
    ReadStatus(values, kCount);
    json.Key("status");
    json.BeginObject();
    for (int32_t i = 0; i < kCount; ++i) {
        json.Key(StatusName(i));
        json.UInt(values[i]);
    }
    json.EndObject();
}

void WriteProperties(JsonText& json) {
    json.Key("properties");
    json.BeginObject();
    for (int32_t i = 0; i < RunPropertyCount(); ++i) {
        std::size_t length = 0;
        const char* value = RunPropertyValue(i, &length);
        json.Key(RunPropertyName(i));
        json.String(value, length);
    }
    json.EndObject();
}

// context: where the description's size in bytes goes.
void Produce(void* context, platform::ContentSink& sink) {
    JsonText json(sink);
    char time[40];
    json.BeginObject();
    json.Key("format");
    json.String("qvx-run/2");
    json.Key("writer");
    json.String("QVX Tarnel.dll");
    json.Key("library_version");
    json.String(QVX_VERSION_STRING);
    WriteWriterProcess(json);
    WriteBoards(json);
    json.Key("board_a");
    json.Int(g_run.setUp.boards[0]);
    json.Key("board_b");
    json.Int(g_run.setUp.boards[1]);
    json.Key("two_boards");
    json.Bool(g_run.setUp.boards[1] != 0);
    WriteBlocks(json);
    WriteRecordBoards(json);
    json.Key("log_depth");
    const uint64_t ring = Counter(StatusIndex::RingBuffers);
    json.UInt(ring != 0 ? ring : Counter(StatusIndex::LogDepth));
    json.Key("start_utc");
    FormatUtc(g_run.startMs, time, sizeof time);
    json.String(time);
    json.Key("end_utc");
    if (g_run.ended) {
        FormatUtc(g_run.endMs, time, sizeof time);
        json.String(time);
    } else {
        json.Null();
    }
    WriteFiles(json);
    WriteStatus(json);
    json.Key("ended_cleanly");
    json.Bool(g_run.ended && g_run.endReason == RunEnd::Close && NothingLost());
    json.Key("end_reason");
    if (g_run.ended) {
        json.String(EndReasonName(g_run.endReason));
    } else {
        json.Null();
    }
    WriteProperties(json);
    json.EndObject();
    static_cast<void>(json.Finish());
    *static_cast<std::size_t*>(context) = json.BytesHanded();
}

// The whole description, replacing the last one; a failure is counted and owed to the caller.
void WriteDescription() {
    if (!g_run.describing) return;
    g_run.fileIndexDescribed = Counter(StatusIndex::CurrentFileIndex);
    std::size_t bytes = 0;
    if (platform::ReplaceFileWith(g_run.descriptionPath, Produce, &bytes)) {
        // Room for a description as long as this one, and more, while the run goes on.
        if (g_spareRoom != nullptr) platform::GrowSpareRoom(g_spareRoom, bytes + kSpareRoomBytes);
        return;
    }
    Status.Add(StatusIndex::RunDescriptionWriteFailures);
    g_failureOwed = true;
}

void GiveBackSpareRoom() {
    platform::ReleaseSpareRoom(g_spareRoom);
    g_spareRoom = nullptr;
}

void Finish() {
    GiveBackSpareRoom();  // the last write may need it: the log files may have filled the disk
    WriteDescription();
    ClearRunProperties();
    g_run.active = false;
}

void KeepBlockChange(const BlockSizes& sizes, uint64_t wordOffset) {
    if (g_run.blockChangeCount == kMaxBlockChanges) {
        ++g_run.blockChangesDropped;
        return;
    }
    g_blockChanges[g_run.blockChangeCount++] = {wordOffset, sizes};
}

void StartRun(const char* fileName, int32_t listIndex) {
    GiveBackSpareRoom();
    g_run = RunRecord{};
    g_run.active = true;
    g_run.startMs = platform::UtcNowMs();
    g_run.setUp = g_lastSetUp;
    g_run.baseline = BaselineNow();
    g_run.firstListIndex = listIndex;
    g_pathPoolUsed = 0;
    const int length = std::snprintf(g_run.descriptionPath, sizeof g_run.descriptionPath, "%s%s",
                                     fileName, kDescriptionSuffix);
    // Room for the temporary's suffix too.
    g_run.describing = g_descriptionsOn && length > 0 &&
                       static_cast<std::size_t>(length) + 5 <= sizeof g_run.descriptionPath;
    if (g_run.describing) {
        g_spareRoom = platform::ReserveSpareRoom(g_run.descriptionPath, kSpareRoomBytes);
    }
    char full[platform::kMaxReplacedPath];
    if (platform::FullPath(fileName, full, sizeof full)) {
        g_run.folderLength = FolderLength(full);
        std::memcpy(g_run.folder, full, g_run.folderLength);
    }
    // Words captured before the open go out with the first handoff: they open the run.
    if (g_lastBlocksKnown && Caller.captureSlot != kNotSetUp && Caller.fillPosition != 0) {
        KeepBlockChange(g_lastBlocks, 0);
    }
}

}  // namespace

void NoteSetUp(int32_t boardA, int32_t boardB, uint32_t thresholdA, uint32_t thresholdB) {
    g_lastSetUp = {true, {boardA, boardB}, {thresholdA, boardB != 0 ? thresholdB : 0}};
}

void StartOrExtendRun(const char* fileName, int32_t listIndex) {
    // A pending final description has to be written before StartRun wipes the record it is made
    // from.
    if (g_run.active && g_run.endNoted) Finish();
    if (!g_run.active) {
        if (listIndex < 0) return;  // a file that is never written starts nothing
        StartRun(fileName, listIndex);
    }
    if (listIndex >= 0) {
        KeepPath(listIndex, fileName);
        // With a first index of 3, listing index 4 makes 2 files. KeepPath has already set the new
        // entry, so WriteFiles never reads a path offset left by another run.
        g_run.fileCount = listIndex - g_run.firstListIndex + 1;
    }
    WriteDescription();
}

// Comes first in OpenLogFile and in the two setters below, so that an ended run is described
// before the call changes anything that description would show.
void BringUpToDate() {
    if (!g_run.active) return;
    // A writer that ended after a failed write ends the run even before a transfer saw it.
    if (!g_run.endNoted && WriterEndedByItself()) NoteEngineEnd(RunEnd::FailedWrite);
    if (g_run.endNoted) return Finish();
    // The writer thread only publishes its file index; the description catches up here, on the
    // caller's thread.
    if (Counter(StatusIndex::CurrentFileIndex) != g_run.fileIndexDescribed) WriteDescription();
}

void EndRun(RunEnd reason) {
    if (!g_run.active) return;
    // An end noted earlier keeps its reason and time: after a noted failed write, a later close
    // still gives failed_write.
    if (!g_run.endNoted) {
        g_run.ended = true;
        g_run.endReason = reason;
        g_run.endMs = platform::UtcNowMs();
    }
    Finish();
}

void NoteTransferBlocks(bool twoBoards, uint32_t wordsA, uint32_t wordsB, uint32_t fillPosition) {
    const BlockSizes sizes{twoBoards, {wordsA, twoBoards ? wordsB : 0}};
    // Compared before the last sizes are replaced below. The test for an empty list further down
    // gives each run a first entry even when the sizes equal those of the run before.
    const bool changed = !g_lastBlocksKnown || !(sizes == g_lastBlocks);
    if (g_run.active && !g_run.endNoted && (changed || g_run.blockChangeCount == 0)) {
        // Where the record lies in the run's words: what was handed since the start, then the
        // words before it in the capture buffer.
        const uint64_t handed = Counter(StatusIndex::WordsHanded) - g_run.baseline.wordsHanded;
        // With WordsHanded at 5000, a baseline of 2000 and 120 words in the buffer, the record
        // starts at word 3120.
        KeepBlockChange(sizes, handed + fillPosition);
    }
    // Kept outside a run too, because StartRun needs the sizes of words captured before the open.
    g_lastBlocks = sizes;
    g_lastBlocksKnown = true;
}

// Only notes the end and writes no file; BringUpToDate, StartOrExtendRun or EndRun does that
// later. The first reason noted stands.
void NoteEngineEnd(RunEnd reason) {
    if (!g_run.active || g_run.endNoted) return;
    g_run.endNoted = true;
    g_run.ended = true;
    g_run.endReason = reason;
    g_run.endMs = platform::UtcNowMs();
}

int32_t SetRunPropertyFor(const char* name, const char* value, ErrorCluster* error) {
    // Finishing an ended run clears the properties, so this must come before the new one is
    // stored; it then belongs to the next run.
    BringUpToDate();
    switch (SetRunProperty(name, value)) {
        case PropertyRefusal::None:
            break;
        case PropertyRefusal::Name:
            core::Report(error, core::ReportId::SetRunPropertyName);
            return kRefused;
        case PropertyRefusal::Value:
            core::Report(error, core::ReportId::SetRunPropertyValue);
            return kRefused;
        case PropertyRefusal::Full:
            core::Report(error, core::ReportId::SetRunPropertyFull);
            return kRefused;
    }
    // A reader of a run that dies later still finds the property.
    if (g_run.active) WriteDescription();
    return kSucceeded;
}

int32_t SetRunDescriptionFor(int32_t enabled, ErrorCluster* error) {
    BringUpToDate();
    if (enabled != 0 && enabled != 1) {
        core::Report(error, core::ReportId::SetRunDescription);
        return kRefused;
    }
    // Takes effect with the next run, as StartRun copies it into the record; a run in progress
    // keeps the choice it started with.
    g_descriptionsOn = enabled == 1;
    return kSucceeded;
}

void ReportOwedDescriptionFailure(ErrorCluster* error) {
    // An error already in the cluster is not overwritten; the failure stays owed until a call
    // brings an empty one.
    if (!g_failureOwed || error == nullptr || error->status != 0) return;
    core::Report(error, core::ReportId::RunDescriptionWriteFailed);
    g_failureOwed = false;
}

// ResetLibrary calls this before it ends the run, so a failure to write that last description is
// still owed after the reset.
void ForgetOwedDescriptionFailure() { g_failureOwed = false; }

void ForgetRunDescription() {
    GiveBackSpareRoom();
    g_descriptionsOn = true;
    g_lastSetUp = {};
    g_lastBlocksKnown = false;
    g_run = RunRecord{};
    ClearRunProperties();
    control::ForgetRecordedSettings();
}

}  // namespace qvx::acquisition
