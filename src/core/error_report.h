// Filling the caller's error cluster: the only code that writes one.
#pragma once

#include <cstdint>

#include "core/reports.h"
#include "qvx_tarnel.h"

namespace qvx::core {

// Sets status 1, the code and the source text. Never writes outside the text's block: with a
// null cluster it does nothing; with a null text handle it creates one if the memory manager
// can; when the resize fails it writes status and code and leaves the text as it was.
void ReportError(ErrorCluster* cluster, const char* text, int32_t code);

// A report of the table whose code is fixed by the library.
void Report(ErrorCluster* cluster, ReportId id);

// A report of the table whose code is the board-access library's status.
void ReportStatus(ErrorCluster* cluster, ReportId id, uint32_t status);

// A report whose table text is a format, filled with a channel and a word count as signed
// decimals; the code is the table's, or status where the table passes the status on.
void ReportTransfer(ErrorCluster* cluster, ReportId id, int32_t channel, int32_t words,
                    uint32_t status);

}  // namespace qvx::core
