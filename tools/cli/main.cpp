// kuvaro-publish: lays out a web root in the form the Kuvaro launcher reads,
// and checks one.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/program_arguments.h"
#include "publish/publisher.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    try {
        args = kuvaro::cli::ProgramArguments(argc, argv);
    } catch (const std::exception& e) {
        kuvaro::cli::ReportUnexpected(e.what(), std::cerr);
        return kuvaro::publish::kExitInternal;
    }
    return kuvaro::cli::RunTool(args, std::cout, std::cerr);
}
