// qvx_acquire's parts: the discovery table, the run's properties, the check of the library's
// description and the progress line.
#include <gtest/gtest.h>
