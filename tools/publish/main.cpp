// kuvaro-publish: lays out a web root in the form the Kuvaro launcher reads.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check/check_command.h"
#include "publish/program_arguments.h"
#include "publish/publisher.h"

int main(int argc, char** argv) {
    try {
        // Inside the try, so that a failure to read the arguments is reported like one from a
        // command.
        const std::vector<std::string> args = kuvaro::publish::ProgramArguments(argc, argv);
        // RunCheckCommand gets what follows the word "check", while RunPublish gets the whole
        // list, first word included.
        if (!args.empty() && args[0] == "check")
            return kuvaro::check::RunCheckCommand({args.begin() + 1, args.end()}, std::cout, std::cerr);
        return kuvaro::publish::RunPublish(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "kuvaro-publish: " << e.what() << "\n";
        return kuvaro::publish::kExitInternal;
    }
}
