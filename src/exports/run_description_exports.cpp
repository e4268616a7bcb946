// The run description's exports: a property of the current or next run, and descriptions
// on or off from the next run on.
#include "acquisition/run_description.h"
#include "exports/owed_reports.h"

using namespace qvx;

extern "C" {

QVX_API int32_t QVX_CALL QVX_Set_Run_Property(const char* name, const char* value,
                                              ErrorCluster* error) {
    const exports::OwedReports owed(error);
    return acquisition::SetRunPropertyFor(name, value, error);
}

QVX_API int32_t QVX_CALL QVX_Set_Run_Description(int32_t enabled, ErrorCluster* error) {
    const exports::OwedReports owed(error);
    return acquisition::SetRunDescriptionFor(enabled, error);
}

}  // extern "C"
