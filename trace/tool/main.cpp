// qvx_trace: shows, sums up and exports a trace of board-access calls.
#include <iostream>

#include "trace_app.h"

int main(int argc, char** argv) {
    return qvx::trace::tool::RunTraceTool(argc, argv, std::cout, std::cerr);
}
