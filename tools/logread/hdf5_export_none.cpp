// The HDF5 export in a build without libhdf5 (the Windows build): it refuses to open.
#include "hdf5_export.h"

namespace qvx::tools {

struct Hdf5Export::State {};

bool Hdf5ExportAvailable() { return false; }

Hdf5Export::Hdf5Export() = default;
Hdf5Export::~Hdf5Export() = default;

bool Hdf5Export::Open(const std::string&, const RecordLayout&, const RunDescription*,
                      const Hdf5Settings&, std::string& error) {
    error = "this build has no HDF5 export";
    return false;
}

bool Hdf5Export::IsOpen() const { return false; }
void Hdf5Export::Add(const WordPosition&, const uint32_t*, uint32_t, uint64_t) {}
void Hdf5Export::EndOfFile() {}
void Hdf5Export::NoteLayoutProblem(int, const std::string&) {}
bool Hdf5Export::Close(std::string&) { return true; }
uint64_t Hdf5Export::Records() const { return 0; }
uint64_t Hdf5Export::DroppedWords() const { return 0; }

}  // namespace qvx::tools
