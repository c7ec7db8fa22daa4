// The command line of kuvaro-publish, parsed apart from any file work.
#pragma once

#include <string>
#include <vector>

namespace kuvaro::publish {

struct PublishArguments {
    bool help = false;
    std::string sourceFolder;   // --source: holds kuvaro.exe and maybe gdiplus.dll
    std::string webRoot;        // --webroot: the folder the web server serves as "/"
    std::string baseAddress;    // --base-url
    std::string message;        // --message, or the bytes of --message-file
    std::string messageFile;    // --message-file
    bool hasMessage = false;    // --message was given (even as "", to refuse it clearly)
    bool versioned = false;     // --versioned: the release goes into a new folder below the base address
};

struct ParsedArguments {
    PublishArguments arguments;
    std::string error;  // empty when the command line is usable
};

// `args` excludes the program name. Options take their value as the next
// argument or after "=" ("--webroot=www"). Checks only the shape of the
// command line: which options go together, none given twice. The base address
// and the files are checked later, by the publisher.
ParsedArguments ParsePublishArguments(const std::vector<std::string>& args);

// The --help text, exit codes included.
const char* UsageText();

}  // namespace kuvaro::publish
