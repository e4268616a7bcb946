// HDF5 export through libhdf5's C interface (and its high-level library for dimension scales).
// Each board's dataset grows by a batch of whole records at a time; the batch is also the
// chunk, so a write touches whole chunks only. Every dimension has one scale of its own and
// the times are coordinates (the CF "coordinates" attribute), so that xarray opens the file
// with the dimensions and coordinates of the package's own reading of the run.
#include <hdf5.h>
#include <hdf5_hl.h>

#include <algorithm>
#include <vector>

#include "hdf5_export.h"

namespace qvx::tools {
namespace {

// Writes a run's records into a new HDF5 file in batches of rows. Open creates the file, its
// attributes, a growing dataset per board and then the scales attached to those datasets, and
// keeps the State only when all of that worked. Add copies runs of words into the current row of
// the batch, and WriteBatch appends a full batch to the datasets, the record scale and the times.
// Words must arrive in stream order, EndOfFile must follow each log file, and notes on a layout
// must come before Close, which writes the last rows and closes the handles.
constexpr uint64_t kBatchWords = 1u << 18;  // both boards' rows of one batch: 1 MiB
const char* const kDatasetNames[2] = {"board_A", "board_B"};
const char* const kWordScaleNames[2] = {"word_A", "word_B"};
const char* const kTimeNames[2] = {"time_A", "time_B"};
constexpr const char* kRecordScaleName = "record";

// The dimensions of a board with a layout: the first such board's are "sample" and
// "channel"; the other board shares them when its frames and channel names are the same.
struct FrameDims {
    std::string sample;
    std::string channel;
    std::string sampleTime;
    bool own = true;  // this board makes the scales
};

// Chooses the names of the frame scales before any of them exists: CreateScales makes those marked
// own and takes the others from board A. Two boards with the same channel names and blocks of 1024
// words share "sample", "channel" and "sample_time"; were B's block 512 words, B would get
// "sample_B", "channel_B" and "sample_time_B" of its own.
void NameFrameDims(const RecordLayout& layout, const Hdf5Settings& settings, FrameDims dims[2]) {
    // If only board B has a layout, B is the first and takes the names without a suffix.
    const int first = settings.layouts[0] ? 0 : 1;
    for (int role = 0; role < layout.BoardCount(); ++role) {
        if (!settings.layouts[role]) continue;
        const bool shared = role != first && settings.layouts[first] &&
                            settings.layouts[first]->names == settings.layouts[role]->names &&
                            layout.BlockWords(first) == layout.BlockWords(role);
        const std::string suffix = role == first || shared ? "" : "_B";
        dims[role] =
            FrameDims{"sample" + suffix, "channel" + suffix, "sample_time" + suffix, !shared};
    }
}

// The smallest integer type that holds a layout's samples.
hid_t SampleType(const ChannelLayout& layout) {
    // A signed layout of 12 bits is stored as 16-bit integers. The types returned are the
    // library's predefined ones, so CreateDataset keeps them as a bare hid_t and not in a Handle,
    // which would try to close them.
    const uint32_t bits = layout.ValueBits();
    if (bits <= 8) return layout.isSigned ? H5T_STD_I8LE : H5T_STD_U8LE;
    if (bits <= 16) return layout.isSigned ? H5T_STD_I16LE : H5T_STD_U16LE;
    return layout.isSigned ? H5T_STD_I32LE : H5T_STD_U32LE;
}

// One HDF5 identifier, closed by the function that matches its kind.
class Handle {
  public:
    Handle() = default;
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    // The source is left without an identifier, so its destructor does not close the one that
    // moved here.
    Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    // Swaps instead of closing: the identifier held before goes to the source, and a temporary on
    // the right closes it at the end of the statement.
    Handle& operator=(Handle&& other) noexcept {
        std::swap(id_, other.id_);
        std::swap(close_, other.close_);
        return *this;
    }
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    hid_t get() const { return id_; }
    bool ok() const { return id_ >= 0; }
    // Closes now; false when closing failed (for a file: its last writes).
    bool Close() {
        const hid_t id = id_;
        // Cleared before closing, so that the destructor does not close it a second time, not even
        // after a failure. An empty Handle counts as closed, which lets Hdf5Export::Close go over
        // datasets and times that were not created.
        id_ = -1;
        return id < 0 || close_(id) >= 0;
    }

  private:
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

// Writes text as a UTF-8 string of variable length. It returns false when a step fails, and the
// Handles release what was opened by then.
bool StringAttribute(hid_t object, const char* name, const std::string& value) {
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!type.ok() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
        H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
        return false;
    }
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                     H5Aclose);
    // A variable-length string is written through the address of its pointer, not of its
    // characters. The text ends at its first zero byte.
    const char* text = value.c_str();
    return attribute.ok() && H5Awrite(attribute.get(), type.get(), &text) >= 0;
}

// value must point to one element of memoryType; the library converts it to fileType, which fixes
// the size and byte order in the file whatever the machine.
bool ScalarAttribute(hid_t object, const char* name, hid_t fileType, hid_t memoryType,
                     const void* value) {
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Handle attribute(H5Acreate2(object, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                     H5Aclose);
    return attribute.ok() && H5Awrite(attribute.get(), memoryType, value) >= 0;
}

bool IntegerAttribute(hid_t object, const char* name, int64_t value) {
    return ScalarAttribute(object, name, H5T_STD_I64LE, H5T_NATIVE_INT64, &value);
}

// A boolean as h5py writes one, so that it reads back as numpy's bool: an enum over int8.
bool BoolAttribute(hid_t object, const char* name, bool value) {
    Handle type(H5Tenum_create(H5T_NATIVE_INT8), H5Tclose);
    const int8_t no = 0, yes = 1;
    if (!type.ok() || H5Tenum_insert(type.get(), "FALSE", &no) < 0 ||
        H5Tenum_insert(type.get(), "TRUE", &yes) < 0) {
        return false;
    }
    // The enum is based on int8, so the value written must be one byte wide; the same type serves
    // for the file and for memory.
    const int8_t stored = value ? 1 : 0;
    return ScalarAttribute(object, name, type.get(), type.get(), &stored);
}

bool DoubleAttribute(hid_t object, const char* name, double value) {
    return ScalarAttribute(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &value);
}

// The caller's properties, one string attribute each, on a group of their own: their names
// then never meet the run's own attributes.
bool PropertyAttributes(hid_t file, const RunDescription& run) {
    Handle group(H5Gcreate2(file, "properties", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group.ok()) return false;
    for (const auto& [name, value] : run.properties) {
        if (!StringAttribute(group.get(), name.c_str(), value)) return false;
    }
    return true;
}

// Writes the attributes of the file's root. The calls are chained with &&, so a failure stops the
// rest and makes Open fail. Without a run only the record size, the two-board flag and a known
// rate are written.
bool RunAttributes(hid_t file, const RecordLayout& layout, const RunDescription* run,
                   const Hdf5Settings& settings) {
    bool ok = IntegerAttribute(file, "record_words", layout.RecordWords()) &&
              BoolAttribute(file, "two_boards", layout.TwoBoards());
    if (ok && settings.rate) ok = DoubleAttribute(file, "sample_rate", *settings.rate);
    if (!run || !ok) return ok;
    ok = StringAttribute(file, "run_description", run->text) &&
         StringAttribute(file, "format", run->format) &&
         StringAttribute(file, "library_version", run->libraryVersion) &&
         StringAttribute(file, "start_utc", run->startUtc) &&
         BoolAttribute(file, "ended_cleanly", run->endedCleanly) &&
         BoolAttribute(file, "interrupted", run->Interrupted()) &&
         IntegerAttribute(file, "log_files", static_cast<int64_t>(run->files.size())) &&
         PropertyAttributes(file, *run);
    // A run without an end gets no end attribute instead of an empty one, so a reader of the file
    // can tell the two cases apart.
    if (ok && run->endUtc) ok = StringAttribute(file, "end_utc", *run->endUtc);
    if (ok && run->endReason) ok = StringAttribute(file, "end_reason", *run->endReason);
    return ok;
}

// Describes one board on its own dataset. What the description does not give (a threshold list too
// short, no input mode, unnamed data, no such board) leaves its attributes out and is not a
// failure.
bool BoardAttributes(hid_t dataset, int role, const RecordLayout& layout,
                     const RunDescription* run) {
    bool ok = IntegerAttribute(dataset, "block_words", layout.BlockWords(role)) &&
              StringAttribute(dataset, "board", role == 0 ? "A" : "B");
    if (!run || !ok) return ok;
    if (static_cast<std::size_t>(role) < run->inputThreshold.size()) {
        ok = IntegerAttribute(dataset, "input_threshold", run->inputThreshold[role]);
    }
    if (ok && run->inputMode[role])
        ok = IntegerAttribute(dataset, "input_mode", *run->inputMode[role]);
    if (ok && !run->data[role].empty()) ok = StringAttribute(dataset, "data", run->data[role]);
    if (const RunBoard* board = run->Board(role); ok && board) {
        ok = IntegerAttribute(dataset, "board_number", board->number) &&
             IntegerAttribute(dataset, "bus", board->bus) &&
             IntegerAttribute(dataset, "slot", board->slot) &&
             StringAttribute(dataset, "ssid", board->ssid) &&
             StringAttribute(dataset, "model", board->model);
    }
    return ok;
}

}  // namespace

// What an open export holds between calls. The batch buffers have room for batchRows rows, and row
// pendingRows is the one being filled, at the same index in the words, record numbers and times.
struct Hdf5Export::State {
    // Declared before the other handles, so it is destroyed after them: the objects inside the
    // file close first.
    Handle file;
    Handle datasets[2];
    Handle recordScale;
    Handle times[2];
    FrameDims frameDims[2];
    std::vector<int64_t> samples;  // a batch of one board's samples, for a layout's dataset
    RecordLayout layout;
    Hdf5Settings settings;
    uint64_t batchRows = 1;
    std::vector<uint32_t> batch[2];     // batchRows rows of each board's block
    std::vector<int64_t> batchRecords;  // each row's record number in the run
    std::vector<double> batchTimes[2];  // each row's first word's time, per board
    uint64_t pendingRows = 0;           // whole records in the batch
    // Rows already in the file, and so the row at which the next batch starts in the datasets, the
    // record scale and the times.
    uint64_t writtenRows = 0;
    uint32_t inRecord = 0;  // words of the record being filled
    uint64_t droppedWords = 0;
    // Set by a write or a note that failed, and not cleared again, so that Close can report it at
    // the end.
    bool failed = false;

    bool CreateDataset(int role, const RunDescription* run);
    bool CreateScales();
    bool WriteBatch();
};

// A one-dimensional dataset that grows with the rows, chunked like them.
static Handle GrowingVector(hid_t file, const char* name, hid_t type, hsize_t chunkRows) {
    const hsize_t start[1] = {0};
    // An unlimited dimension needs chunked storage, hence the chunk size set below. The vector
    // starts empty and AppendToVector lengthens it.
    const hsize_t most[1] = {H5S_UNLIMITED};
    Handle space(H5Screate_simple(1, start, most), H5Sclose);
    Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!space.ok() || !properties.ok() || H5Pset_chunk(properties.get(), 1, &chunkRows) < 0) {
        return Handle();
    }
    return Handle(
        H5Dcreate2(file, name, type, space.get(), H5P_DEFAULT, properties.get(), H5P_DEFAULT),
        H5Dclose);
}

// Appends count values at offset to a growing vector.
static bool AppendToVector(hid_t dataset, hid_t memoryType, hsize_t offset, hsize_t count,
                           const void* values) {
    // The extent is set before the file's space is fetched, because the selection must lie within
    // the new length. With offset 87 and count 20 the vector grows to 107 values and rows 87 to
    // 106 are selected.
    const hsize_t size[1] = {offset + count};
    if (H5Dset_extent(dataset, size) < 0) return false;
    Handle fileSpace(H5Dget_space(dataset), H5Sclose);
    Handle memorySpace(H5Screate_simple(1, &count, nullptr), H5Sclose);
    return fileSpace.ok() && memorySpace.ok() &&
           H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &offset, nullptr, &count,
                               nullptr) >= 0 &&
           H5Dwrite(dataset, memoryType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, values) >=
               0;
}

// A fixed scale of a dimension: values, named after it, attached to dim of each dataset.
static Handle FixedScale(hid_t file, const std::string& name, hid_t fileType, hid_t memoryType,
                         hsize_t size, const void* values) {
    // The caller attaches the scale and needs the handle only until then: the dataset stays in the
    // file when its handle closes. A failed step gives an empty Handle.
    Handle space(H5Screate_simple(1, &size, nullptr), H5Sclose);
    Handle scale(H5Dcreate2(file, name.c_str(), fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                            H5P_DEFAULT),
                 H5Dclose);
    if (!scale.ok() ||
        H5Dwrite(scale.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0 ||
        H5DSset_scale(scale.get(), name.c_str()) < 0) {
        return Handle();
    }
    return scale;
}

// Makes the scale of the channel names. The library takes variable-length strings as an array of
// char pointers; these point into layout.names, which must stay unchanged until the write is done.
static bool ChannelScale(hid_t file, const std::string& name, const ChannelLayout& layout,
                         Handle& scale) {
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!type.ok() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
        H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
        return false;
    }
    std::vector<const char*> names;
    for (const std::string& channel : layout.names) names.push_back(channel.c_str());
    scale = FixedScale(file, name, type.get(), type.get(), names.size(), names.data());
    return scale.ok();
}

// The scales: each row's record number (shared by the boards), each column's word offset or
// each frame's number and each channel's name; and the coordinates over them where the rate
// is known: each row's time per board, each frame's time from its record's first word.
bool Hdf5Export::State::CreateScales() {
    // CreateDataset must have run for the boards before this, since the scales are attached to
    // their open datasets.
    recordScale = GrowingVector(file.get(), kRecordScaleName, H5T_STD_I64LE, batchRows);
    if (!recordScale.ok() || H5DSset_scale(recordScale.get(), kRecordScaleName) < 0) return false;
    // Kept outside the loop, because board B may attach the scales that board A made one turn
    // earlier.
    Handle frameScales[2][2];  // per board that owns them: sample, channel
    for (int role = 0; role < layout.BoardCount(); ++role) {
        const hid_t dataset = datasets[role].get();
        if (H5DSattach_scale(dataset, recordScale.get(), 0) < 0) return false;
        // With a rate this becomes "time_A", or "time_A sample_time" for a board with a layout:
        // names separated by blanks. Without a rate it stays empty and the attribute is left out.
        std::string coordinates;
        if (settings.rate) {
            times[role] = GrowingVector(file.get(), kTimeNames[role], H5T_IEEE_F64LE, batchRows);
            if (!times[role].ok() || !StringAttribute(times[role].get(), "units", "s") ||
                H5DSattach_scale(times[role].get(), recordScale.get(), 0) < 0) {
                return false;
            }
            coordinates = kTimeNames[role];
        }
        const std::optional<ChannelLayout>& channels = settings.layouts[role];
        if (!channels) {
            const hsize_t width = layout.BlockWords(role);
            std::vector<int64_t> offsets(width);
            for (uint32_t i = 0; i < width; ++i) offsets[i] = i;
            Handle words = FixedScale(file.get(), kWordScaleNames[role], H5T_STD_I64LE,
                                      H5T_NATIVE_INT64, width, offsets.data());
            if (!words.ok() || H5DSattach_scale(dataset, words.get(), 1) < 0) return false;
        } else {
            const FrameDims& dims = frameDims[role];
            // Only board B can share, and NameFrameDims lets it share with board A alone, so 0 is
            // the owner whenever own is false.
            const int owner = dims.own ? role : 0;
            // 1024 words of 4 channels make 256 frames. The block must be a whole number of
            // frames, since CreateDataset sizes the dataset by the same division.
            const hsize_t frames = layout.BlockWords(role) / channels->channels;
            if (dims.own) {
                std::vector<int64_t> numbers(frames);
                for (hsize_t i = 0; i < frames; ++i) numbers[i] = static_cast<int64_t>(i);
                frameScales[role][0] = FixedScale(file.get(), dims.sample, H5T_STD_I64LE,
                                                  H5T_NATIVE_INT64, frames, numbers.data());
                if (!frameScales[role][0].ok() ||
                    !ChannelScale(file.get(), dims.channel, *channels, frameScales[role][1])) {
                    return false;
                }
                if (settings.rate) {
                    std::vector<double> seconds(frames);
                    for (hsize_t i = 0; i < frames; ++i) {
                        // The rate counts the board's words, not its frames: frame 10 of 4
                        // channels starts at word 40, which at 1000 samples/s is 0.04 s.
                        seconds[i] = static_cast<double>(i * channels->channels) / *settings.rate;
                    }
                    const hsize_t size = frames;
                    Handle space(H5Screate_simple(1, &size, nullptr), H5Sclose);
                    // The times are an ordinary dataset over the sample scale and are not made a
                    // scale themselves, so the dimension keeps a single one.
                    Handle sampleTime(
                        H5Dcreate2(file.get(), dims.sampleTime.c_str(), H5T_IEEE_F64LE, space.get(),
                                   H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                        H5Dclose);
                    if (!sampleTime.ok() ||
                        H5Dwrite(sampleTime.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                 seconds.data()) < 0 ||
                        !StringAttribute(sampleTime.get(), "units", "s") ||
                        H5DSattach_scale(sampleTime.get(), frameScales[role][0].get(), 0) < 0) {
                        return false;
                    }
                }
            }
            if (settings.rate) coordinates += ' ' + dims.sampleTime;
            if (H5DSattach_scale(dataset, frameScales[owner][0].get(), 1) < 0 ||
                H5DSattach_scale(dataset, frameScales[owner][1].get(), 2) < 0) {
                return false;
            }
        }
        if (!coordinates.empty() && !StringAttribute(dataset, "coordinates", coordinates)) {
            return false;
        }
    }
    return true;
}

// The layout's attributes: CF's scale_factor, add_offset and units, so that a reader decodes
// the samples to the unit, and the rest of the declaration.
static bool LayoutAttributes(hid_t dataset, const ChannelLayout& layout) {
    std::string names;
    for (const std::string& name : layout.names) names += (names.empty() ? "" : ",") + name;
    bool ok = DoubleAttribute(dataset, "scale_factor", layout.scale) &&
              DoubleAttribute(dataset, "add_offset", layout.offset) &&
              StringAttribute(dataset, "units", layout.unit) &&
              IntegerAttribute(dataset, "channels", layout.channels) &&
              StringAttribute(dataset, "channel_names", names) &&
              IntegerAttribute(dataset, "value_mask", layout.valueMask) &&
              IntegerAttribute(dataset, "value_shift", layout.valueShift) &&
              BoolAttribute(dataset, "signed", layout.isSigned);
    if (ok && layout.HasTag()) {
        ok = IntegerAttribute(dataset, "tag_mask", layout.tagMask) &&
             IntegerAttribute(dataset, "tag_shift", layout.tagShift);
    }
    return ok;
}

// Creates one board's dataset with no rows yet, then its batch buffer and its attributes. The
// buffer is sized once here and used again for each batch.
bool Hdf5Export::State::CreateDataset(int role, const RunDescription* run) {
    const hsize_t width = layout.BlockWords(role);
    const std::optional<ChannelLayout>& channels = settings.layouts[role];
    // (records, words), or (records, frames, channels) of a layout's samples.
    const int rank = channels ? 3 : 2;
    // For plain words across is 1 and the third extent goes unused, as rank is 2: 1024 words give
    // {0, 1024}, while a layout of 4 channels gives {0, 256, 4}.
    const hsize_t across = channels ? channels->channels : 1;
    const hsize_t start[3] = {0, width / across, across};
    const hsize_t most[3] = {H5S_UNLIMITED, width / across, across};
    const hsize_t chunk[3] = {batchRows, width / across, across};
    Handle space(H5Screate_simple(rank, start, most), H5Sclose);
    Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!space.ok() || !properties.ok() || H5Pset_chunk(properties.get(), rank, chunk) < 0) {
        return false;
    }
    // Filters run in the order they are added: shuffle first groups the bytes of equal
    // significance, which usually lets deflate pack them better. Level 0 adds neither filter.
    if (settings.compress > 0 &&
        (H5Pset_shuffle(properties.get()) < 0 ||
         H5Pset_deflate(properties.get(), static_cast<unsigned>(settings.compress)) < 0)) {
        return false;
    }
    const hid_t type = channels ? SampleType(*channels) : H5T_STD_U32LE;
    datasets[role] = Handle(H5Dcreate2(file.get(), kDatasetNames[role], type, space.get(),
                                       H5P_DEFAULT, properties.get(), H5P_DEFAULT),
                            H5Dclose);
    batch[role].assign(batchRows * width, 0);
    return datasets[role].ok() && BoardAttributes(datasets[role].get(), role, layout, run) &&
           (!channels || LayoutAttributes(datasets[role].get(), *channels));
}

// Appends the batch's whole records to the datasets, then to the record scale and the times.
// writtenRows moves on only after all of them were written, so they keep one common row offset. A
// record still being filled is not part of pendingRows and is not written.
bool Hdf5Export::State::WriteBatch() {
    if (pendingRows == 0 || failed) return !failed;
    for (int role = 0; role < layout.BoardCount(); ++role) {
        const hsize_t width = layout.BlockWords(role);
        const std::optional<ChannelLayout>& channels = settings.layouts[role];
        const int rank = channels ? 3 : 2;
        const hsize_t across = channels ? channels->channels : 1;
        const hsize_t size[3] = {writtenRows + pendingRows, width / across, across};
        const hsize_t offset[3] = {writtenRows, 0, 0};
        const hsize_t count[3] = {pendingRows, width / across, across};
        const hid_t dataset = datasets[role].get();
        if (H5Dset_extent(dataset, size) < 0) return !(failed = true);
        // A layout's samples go as 64-bit integers; the library narrows them to the
        // dataset's type, which holds every one.
        const void* values = batch[role].data();
        hid_t memoryType = H5T_NATIVE_UINT32;
        if (channels) {
            // The samples keep the order of the words, with the channel changing fastest, then the
            // frame, then the row. That is the order in which the library reads memory for
            // (record, sample, channel).
            samples.resize(pendingRows * width);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = channels->Raw(batch[role][i]);
            }
            values = samples.data();
            memoryType = H5T_NATIVE_INT64;
        }
        Handle fileSpace(H5Dget_space(dataset), H5Sclose);
        Handle memorySpace(H5Screate_simple(rank, count, nullptr), H5Sclose);
        if (!fileSpace.ok() || !memorySpace.ok() ||
            H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, offset, nullptr, count, nullptr) <
                0 ||
            H5Dwrite(dataset, memoryType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, values) <
                0) {
            return !(failed = true);
        }
    }
    if (!AppendToVector(recordScale.get(), H5T_NATIVE_INT64, writtenRows, pendingRows,
                        batchRecords.data())) {
        return !(failed = true);
    }
    for (int role = 0; role < layout.BoardCount(); ++role) {
        // Without a rate no time vectors were created, and their empty handles are passed over.
        if (times[role].ok() && !AppendToVector(times[role].get(), H5T_NATIVE_DOUBLE, writtenRows,
                                                pendingRows, batchTimes[role].data())) {
            return !(failed = true);
        }
    }
    writtenRows += pendingRows;
    pendingRows = 0;
    return true;
}

bool Hdf5ExportAvailable() { return true; }

Hdf5Export::Hdf5Export() = default;
Hdf5Export::~Hdf5Export() = default;

bool Hdf5Export::Open(const std::string& path, const RecordLayout& layout,
                      const RunDescription* run, const Hdf5Settings& settings, std::string& error) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported here, not printed
    // Checked before the file is created, so that this refusal leaves a file already at the path
    // as it was.
    if (settings.compress > 0 && H5Zfilter_avail(H5Z_FILTER_DEFLATE) <= 0) {
        error = "this libhdf5 has no deflate filter: give --compress 0";
        return false;
    }
    auto state = std::make_unique<State>();
    state->layout = layout;
    state->settings = settings;
    NameFrameDims(layout, settings, state->frameDims);
    // A record of 3000 words gives 262144 / 3000 = 87 rows, and a record larger than the batch
    // still gets one row. RecordWords must not be 0; OpenExports turns such a run away before it
    // calls Open.
    state->batchRows = std::max<uint64_t>(1, kBatchWords / layout.RecordWords());
    state->batchRecords.assign(state->batchRows, 0);
    for (std::vector<double>& times : state->batchTimes) times.assign(state->batchRows, 0.0);
    // A file already at the path is emptied here, also when a later step of Open fails.
    state->file =
        Handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!state->file.ok()) {
        error = "cannot create the file";
        return false;
    }
    bool ok = RunAttributes(state->file.get(), layout, run, settings);
    for (int role = 0; ok && role < layout.BoardCount(); ++role) {
        ok = state->CreateDataset(role, run);
    }
    ok = ok && state->CreateScales();
    if (!ok) {
        error = "cannot create its datasets and attributes";
        return false;
    }
    // Taken over only now: after a failed Open the member is still unset, and the local state
    // closes what had been created.
    state_ = std::move(state);
    return true;
}

bool Hdf5Export::IsOpen() const { return state_ != nullptr; }

// Needs a successful Open. A run of words must lie within one board's block, since it is copied to
// one place in one row, and runs must come in order: a record is judged complete by the number of
// its words, not by their positions.
void Hdf5Export::Add(const WordPosition& at, const uint32_t* words, uint32_t count,
                     uint64_t sampleIndex) {
    State& state = *state_;
    if (at.offset == 0) {
        // The boards' blocks of one record share a row, so the first word of board A alone sets
        // the row's record number.
        if (at.board == 0) state.batchRecords[state.pendingRows] = static_cast<int64_t>(at.record);
        if (state.settings.rate) {
            // Word 1,000,000 of a board at 500,000 samples/s lies at 2.0 s.
            state.batchTimes[at.board][state.pendingRows] =
                static_cast<double>(sampleIndex) / *state.settings.rate;
        }
    }
    const uint64_t width = state.layout.BlockWords(at.board);
    // In row 3 of a board with blocks of 1024 words, offset 100 lands at 3 * 1024 + 100 = 3172.
    std::copy(words, words + count,
              state.batch[at.board].begin() +
                  static_cast<std::ptrdiff_t>(state.pendingRows * width + at.offset));
    // Counts the words of both boards together; only at RecordWords does the row become pending.
    state.inRecord += count;
    if (state.inRecord < state.layout.RecordWords()) return;
    state.inRecord = 0;
    if (++state.pendingRows == state.batchRows) state.WriteBatch();
}

// pendingRows does not move, so the next record starts in the same row and overwrites the words of
// the one cut off. ReadFiles calls this after each file whether or not an export is open, hence
// the test.
void Hdf5Export::EndOfFile() {
    if (!state_) return;
    state_->droppedWords += state_->inRecord;
    state_->inRecord = 0;
}

// Must come before Close, which closes the datasets: after it a note is silently left out. A board
// takes one note, since creating an attribute of the same name again fails.
void Hdf5Export::NoteLayoutProblem(int board, const std::string& problem) {
    if (!state_ || !state_->datasets[board].ok()) return;
    if (!StringAttribute(state_->datasets[board].get(), "layout_problem", problem)) {
        state_->failed = true;
    }
}

bool Hdf5Export::Close(std::string& error) {
    if (!state_) return true;
    // A record that is still incomplete is counted as dropped before the last batch is written.
    EndOfFile();
    bool ok = state_->WriteBatch();
    // Close stands to the left of && so that the remaining handles are closed after a failure too.
    // The file goes last, after the objects in it, and its result covers the writes that are
    // flushed only then.
    for (Handle& dataset : state_->datasets) ok = dataset.Close() && ok;
    ok = state_->recordScale.Close() && ok;
    for (Handle& times : state_->times) ok = times.Close() && ok;
    ok = state_->file.Close() && ok;
    if (!ok) error = "writing the datasets failed";
    return ok;
}

// The state is kept after Close, so CloseExports can still ask for the counts. Rows waiting in the
// batch are not included until they are written.
uint64_t Hdf5Export::Records() const { return state_ ? state_->writtenRows : 0; }
uint64_t Hdf5Export::DroppedWords() const { return state_ ? state_->droppedWords : 0; }

}  // namespace qvx::tools
