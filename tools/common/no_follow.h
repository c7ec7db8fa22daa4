// Paths below a web root, examined and opened without following links.
// Whoever can write the web root (a compromised web host, a leaked upload
// key, a script gone wrong) can plant a link where the tool expects one of
// its own files or folders; followed, a change meant for the web root lands
// on whatever the link names: the operator's private key made readable to
// the web server, a file overwritten through the lock, release folders
// written or removed elsewhere. The web root itself is the operator's own
// word and may be a link (/var/www/html often is); what lies below it is
// taken for exactly what it is, and a link where the tool's own file or
// folder belongs is refused. The same holds for the files the tool keeps
// beside the key file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include "platform/unique_handle.h"
#else
#include "common/unique_fd.h"
#endif

namespace kuvaro::tools {

// True when `path` itself is a symbolic link (under Windows any reparse
// point, a junction too). False when nothing is there.
bool IsLink(const std::filesystem::path& path);

// What the tool says of a link found where its own file or folder belongs.
std::string LinkRefusalText(const std::filesystem::path& link);

// The refusal for the first link among `path` and the folders between it
// and `root` (`root` itself not looked at), or an empty string when there
// is none. `path` is `root` with names appended; a name that does not exist
// ends the look, since nothing below it exists either.
std::string RefuseLinkBelow(const std::filesystem::path& root, const std::filesystem::path& path);

// Adds `permissions` to the regular file `file`, through a handle opened on
// the name itself, never on what a link names. A file that is not there, or
// is no regular file, is left alone. Returns an empty string, the refusal
// of a link, or why the file could not be changed.
std::string AddPermissionsNoFollow(const std::filesystem::path& file, std::filesystem::perms permissions);

// Gives the folder `folder` exactly `permissions`, through a handle opened
// on the name itself. Returns an empty string, a link's refusal, or why not.
std::string SetFolderPermissionsNoFollow(const std::filesystem::path& folder, std::filesystem::perms permissions);

// Makes the folder `folder` (its parent must exist) with `permissions`;
// `created` says whether this call made it. A folder there already is
// left as it is; a link there is refused, and a file of that name named
// as in the way. Returns an empty string or the reason.
std::string MakeFolderNoFollow(const std::filesystem::path& folder, std::filesystem::perms permissions,
                               bool& created);

enum class ReadOutcome { kRead, kMissing, kLink, kNotRegular, kTooLarge, kFailed };

// Reads the regular file `file` whole, at most `limit` bytes, without
// following a link.
ReadOutcome ReadFileNoFollow(const std::filesystem::path& file, std::size_t limit, std::string& bytes);

// A file made new under a name nobody holds, not even a link, and written
// through its own handle, so that no one who swaps the name meanwhile gets
// the bytes or the permissions.
class NewFile {
public:
    // Makes `path`, readable and writable by its owner only. Returns an
    // empty string, or why not; `taken` says the name exists already.
    std::string Create(const std::filesystem::path& path, bool& taken);
    // Returns an empty string, or the system's reason.
    std::string Write(const char* data, std::size_t length);
    std::string SetPermissions(std::filesystem::perms permissions);
    std::string Close();
    bool open() const { return handle_.valid(); }

private:
    std::filesystem::path path_;
#ifdef _WIN32
    UniqueFile handle_;
#else
    UniqueFd handle_;
#endif
};

}  // namespace kuvaro::tools
