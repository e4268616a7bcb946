// The handoff shared by the caller's thread and the log writer.
#include "acquisition/handoff.h"

namespace qvx::acquisition {

SharedHandoff Handoff;

}  // namespace qvx::acquisition
