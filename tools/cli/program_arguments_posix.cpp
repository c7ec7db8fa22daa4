/*
 * Copies argv without the program name; argc 0 gives an empty list.
 */
#include "cli/program_arguments.h"

namespace kuvaro::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace kuvaro::cli
