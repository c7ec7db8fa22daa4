// What an interrupted run of the tool leaves in a web root: temporary files
// of writes that never reached their rename (a 184 MB archive among them),
// release folders of a publication that never got as far as naming them,
// and a lock file that no run holds any more. Nothing names them, so no
// launcher reaches them; they only cost space and confuse the next reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kuvaro::tools {

struct Leftover {
    enum class Kind {
        kTemporaryFile,    // NAME.tmp-XXXXXXXX, a write that stopped before its rename
        kUnnamedRelease,   // a release folder above the one the resource information names
        kStaleLock,        // the web root's lock file, held by no run
    };
    Kind kind;
    std::filesystem::path path;
    std::uintmax_t bytes = 0;  // of the file, or of everything in the folder
};

// True for a name that AtomicFileWriter gives its temporary files: any name,
// then ".tmp-" and 8 lowercase hex digits.
bool IsTemporaryName(const std::string& name);

// The leftovers in `webRoot`, in a stable order. Temporary files are looked
// for in every folder of the web root (symbolic links are not followed);
// unnamed release folders only beside the release that the resource
// information names, so that a web root showing a message or a fixed
// folder has none. The caller decides whether a run is under way (the
// web root's lock taken), in which case they are its work, not leftovers.
std::vector<Leftover> FindLeftovers(const std::filesystem::path& webRoot);

// A few words for a kind: "temporary file of an interrupted write", ...
const char* LeftoverText(Leftover::Kind kind);

}  // namespace kuvaro::tools
