// Board models known by name, by PCI subsystem ID. The closing row ends every lookup.
#include <cstdint>

#include "core/board_table.h"

namespace qvx::core {
namespace {

struct ModelRow {
    uint16_t subsystemId;
    const char* name;
};

// Reserved for the closing row: a model row with this ID would end the search early and hide the
// rows after it.
constexpr uint16_t kClosingRowId = 0x4500;

// Model rows may stand in any order, but the closing row must stay last, since the search never
// looks past it. A new model also changes the row count asserted below.
constexpr ModelRow kModelTable[] = {
    {0x3A11, "AXR16-PCI"},       {0x3A12, "AXR16-PMC"},       {0x3A14, "AXR16-PCIe"},
    {0x2C05, "AXR32-PCI"},       {0x2C06, "AXR32-PCIe"},      {0x51E0, "Kestrel-8"},
    {0x51E1, "Kestrel-16"},      {0x51E2, "Kestrel-16HS"},    {0x0F30, "Merlin-4R"},
    {0x0F31, "Merlin-8R"},       {0x0F32, "Merlin-12R-PMC"},  {0x6D40, "OVT-24DS"},
    {0x6D41, "OVT-24DS-PCIe"},   {0x1B77, "Lyra-AO8"},        {0x1B78, "Lyra-AO16"},
    {0x1B79, "Lyra-AO32-PCIe"},  {0x4A02, "Quill12"},         {0x4A03, "Quill12-PMC"},
    {0x7E10, "Harrier-64"},      {0x7E11, "Harrier-64-PCIe"}, {0x00AC, "Tern-6SS"},
    {0x00AD, "Tern-12SS"},       {0x0913, "Vireo-DIF16"},     {0x0914, "Vireo-DIF32"},
    {0x58C3, "Sable-18AI"},      {0x58C4, "Sable-18AIO"},     {0x3305, "Corvid-4W"},
    {0x3306, "Corvid-8W-cPCI"},  {0x6120, "Plover-32LP"},     {0x6121, "Plover-64LP"},
    {0x2E8F, "Finch-AIO12"},     {0x2E90, "Finch-AIO24"},     {0x47B1, "Gannet-16FS"},
    {0x47B2, "Gannet-16FS-PMC"}, {0x1D60, "Wren-8SD"},        {0x1D61, "Wren-16SD-PCIe"},
    {0x5F0A, "Petrel-2MS"},      {0x5F0B, "Petrel-4MS"},      {0x0C21, "Auk-32DI"},
    {0x0C22, "Auk-64DIO"},       {0x72D5, "Shrike-20HR"},     {0x72D6, "Shrike-20HR-PCIe"},
    {0x3B9E, "Dunlin-RTD8"},     {kClosingRowId, "Unknown"},
};

// The 1 taken off is the closing row: 44 entries make 43 models.
constexpr int kModelRows = static_cast<int>(sizeof(kModelTable) / sizeof(kModelTable[0])) - 1;
static_assert(kModelRows == 43);

// Written out because the checks run at compile time, where std::strlen is not usable as a
// constant expression.
constexpr int NameLength(const char* name) {
    int length = 0;
    while (name[length] != '\0') ++length;
    return length;
}

// Stops at the first difference or at the end of a, so a mere prefix does not match: "Kestrel-16"
// against "Kestrel-16HS" stops at index 10 with the zero byte against 'H'.
constexpr bool SameName(const char* a, const char* b) {
    int i = 0;
    while (a[i] != '\0' && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

constexpr bool ModelRowsAreSound() {
    for (int i = 0; i < kModelRows; ++i) {
        int length = NameLength(kModelTable[i].name);
        if (length < 5 || length > 17 || kModelTable[i].subsystemId == kClosingRowId) return false;
        // Starting at i + 1 compares each pair once and keeps a row from being compared with
        // itself.
        for (int j = i + 1; j < kModelRows; ++j) {
            if (kModelTable[i].subsystemId == kModelTable[j].subsystemId) return false;
            if (SameName(kModelTable[i].name, kModelTable[j].name)) return false;
        }
    }
    return true;
}
static_assert(ModelRowsAreSound(), "model rows need distinct IDs and names of 5 to 17 characters");

}  // namespace

// 0x2C05 stops at the fourth row and gives "AXR32-PCI"; an unlisted ID stops at the closing row,
// so the pointer stays inside the table. The name is a string literal: it stays valid and must not
// be freed.
const char* LookupModelName(uint16_t subsystemId) {
    const ModelRow* row = kModelTable;
    while (row->subsystemId != subsystemId && row->subsystemId != kClosingRowId) ++row;
    return row->name;
}

}  // namespace qvx::core
