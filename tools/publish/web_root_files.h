// Writing into a web root: folders and files the web server can read, and
// small files left alone when their bytes are already there.
#pragma once

#include <filesystem>
#include <string>

#include "publish/publisher.h"

namespace kuvaro::publish {

// Why a step of a publication stopped, as the exit code and the message;
// kExitOk and no message when it did not.
struct Failure {
    int exitCode = kExitOk;
    std::string message;
    explicit operator bool() const { return exitCode != kExitOk; }
};

// A failure with its exit code and message.
Failure Fail(int exitCode, std::string message);

// Reads a small file of the web root whole, never through a link; false if
// it cannot be opened or read, or is a link.
bool ReadSmallFile(const std::filesystem::path& path, std::string& bytes);

// The same for a file of the operator's own input (a message file), which
// may well be a link.
bool ReadInputFile(const std::filesystem::path& path, std::string& bytes);

// Refuses (kExitOutput, naming it) a link where a file or folder of the
// web root's layout belongs, before a run reads or changes any of them:
// see FindLayoutLinks; `baseAddress` may be empty.
Failure RefuseLinksInWebRoot(const std::filesystem::path& webRoot, const std::string& baseAddress);

// The web server usually runs as a user of its own, so whatever the
// operator's umask, what is published must be readable by everyone: a file
// only its owner can read is a 403 for every player.
constexpr std::filesystem::perms kPublishedFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
    std::filesystem::perms::others_read;
constexpr std::filesystem::perms kPublishedFolder =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

// A folder made by this run gets kPublishedFolder; folders that were there
// already are the operator's and keep their mode.
Failure MakeFolderReadable(const std::filesystem::path& folder);

// Makes `folder` and whatever of its parents is missing, each readable by the
// web server; fails when a file of that name is in the way.
Failure EnsureFolder(const std::filesystem::path& folder, bool dryRun = false);

// A file left unchanged from a publication under a stricter umask is made
// readable too, so that publishing again mends it.
Failure KeepReadable(const std::filesystem::path& file, bool dryRun = false);

// KeepReadable for every file directly in `folder`; a link in it is refused.
Failure KeepFolderReadable(const std::filesystem::path& folder, bool dryRun);

// A copy of the published file `from` as `to`, written whole, readable by
// the web server; a link at `from` is refused.
Failure CopyPublishedFile(const std::filesystem::path& from, const std::filesystem::path& to);

// A file whose bytes are already `bytes` is left alone, so that its time
// stamp (and every web cache keyed on it) stays as it was.
Failure PublishSmallFile(const std::filesystem::path& target, const std::string& bytes, bool& changed, bool dryRun);

}  // namespace kuvaro::publish
