// The file a program file is unpacked into beside its target before it
// replaces it, and the sweep of those that an ended launcher left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include <windows.h>

namespace kuvaro {

// Deletes from `folder` the files whose names only the launcher makes there
// (IsStagingFileName). Called on the worker while the start lock is held, so
// none of them belongs to a launcher at work. A file that another process
// holds open, in any share mode, or that cannot be deleted for another
// reason is left where it is, without a word; folders are never touched.
void SweepStagingFiles(const wchar_t* folder);
// The same, but with `keepResumable` a saved point a later refresh can go
// on from (resume_point.h) is kept with its archive or its unpack's output:
// one that decodes, sits under its own name and names a file that holds at
// least the bytes it counts. A point without such an archive is swept like any leftover.
void SweepStagingFiles(const wchar_t* folder, bool keepResumable);
// The same, and the files named in `alsoKept` (bare names) are kept too:
// what was fetched ahead of a release's switch and is still waiting for it.
void SweepStagingFiles(const wchar_t* folder, bool keepResumable, const std::set<std::wstring>& alsoKept);

// The size of the file at `path`; false when it cannot be had or names a folder.
bool SizeOf(const std::wstring& path, std::uint64_t& size);

// Creates a new, empty file under a staging name in `folder`, stepping over
// names already taken and the numbers `skip` turns down; a path of
// `pathLimit` characters or more (when not 0) is refused. Returns its path
// and sets `number`; empty when none could be made (no such folder, a path
// the system refuses, no free name).
std::wstring CreateStagingFileIn(const std::wstring& folder, std::uint32_t& number, std::size_t pathLimit = 0,
                                 const std::function<bool(std::uint32_t)>& skip = nullptr);

class StagingFile {
public:
    // Creates a new empty file with a staging name in `folder`. On failure
    // (no such folder, a path the system refuses, no free name) the path
    // stays empty.
    explicit StagingFile(const wchar_t* folder);
    // Takes over the staging file at `path`, made earlier: one a download
    // keeps for a later start. It is deleted as any other, unless kept.
    struct Existing {};
    StagingFile(Existing, std::wstring path) : path_(std::move(path)) {}
    // Deletes the file if it is still there (it has usually been moved over
    // its target by then).
    virtual ~StagingFile();
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    bool created() const { return !path_.empty(); }
    // The file's full path; empty when it was not created.
    const wchar_t* path() const { return path_.c_str(); }

    // Writes the file's data through to the disk. Returns false when the
    // file could not be opened for writing or the flush failed; the caller
    // must then not move it over the target.
    bool Flush() const;

    // Leaves the file where it is when this object goes: a later start
    // goes on with it.
    void Keep() { kept_ = true; }

private:
    std::wstring path_;
    bool kept_ = false;
};

}  // namespace kuvaro
