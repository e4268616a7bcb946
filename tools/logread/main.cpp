// qvx_logread: reads, exports and verifies log files of the acquisition.
#include <iostream>

#include "logread_app.h"

int main(int argc, char** argv) { return qvx::tools::RunLogRead(argc, argv, std::cout, std::cerr); }
