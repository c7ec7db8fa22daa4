// The command line of kuvaro-publish, parsed apart from any file work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/lock_wait.h"
#include "publish/patches.h"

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
    std::string launcherFile;   // --launcher: the launcher's own program, for launchers that update themselves
    bool noLauncher = false;    // --no-launcher: withdraw the launcher published before

    std::string signKeyFile;    // --sign-key: the release key that signs everything published
    std::string releaseText;    // --release, as given
    std::uint64_t release = 0;  // --release, checked: 1 or more; 0 when not given
    bool unsignedWanted = false;  // --unsigned: publish without statements over a web root that has them
    bool rotateKey = false;       // --rotate-key: sign with a key other than the web root's statements carry
    bool dryRun = false;          // --dry-run: say what would be written, write nothing
    bool moveHost = false;        // --move-host: the base address goes to another host or port
    bool movePath = false;        // --move-path: the base address goes to another folder of the host
    std::string waitText;         // --wait, as given
    unsigned waitSeconds = tools::kDefaultLockWaitSeconds;  // --wait: how long to wait for another run on the web root or the key
    bool stage = false;           // --stage: publish the release folder, name it in the staged pointer, switch nothing
    bool unstage = false;         // --unstage: withdraw the staged release
    std::string patchesFromText;  // --patches-from, as given
    unsigned patchesFrom = kDefaultPatchesFrom;  // --patches-from, checked: earlier releases that get patches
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

// Every option of a publication, each filling its field of `out`: the one
// list, which promote takes a part of.
std::vector<tools::OptionRule> PublishOptionRules(PublishArguments& out);

// What goes together, and the numbers read from their texts: "" when `out`
// is usable, otherwise why not.
std::string CheckPublishArguments(PublishArguments& out);

}  // namespace kuvaro::publish
