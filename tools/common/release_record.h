// The last release signed with a release key, kept beside its private half
// (FILE.last-release for the key FILE). The web root's statements alone
// cannot carry the count: a new web root, one restored from a backup, or a
// second server starts lower, and signing from there would give launchers
// releases they refuse, or hand an attacker a higher-numbered copy of an
// older release. The record is plain text: the release number on the first
// line; then, from the run that spent it, "webroot " and that web root's
// absolute path, and "completed yes" or "completed no"; then a
// "folder rN ADDRESS" line for each base address (FolderNumbers). A record
// of the number alone (keygen's, or any in that plain form) counts as
// completed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace kuvaro::tools {

// The highest release folder number ever published under each base
// address (the folder above the releases). Caches keep a release folder's
// files for a year, so a name published once must never be published again
// with other files, whatever a restore from a backup puts back: the count
// lives where the restore does not reach (beside the key), and in the web
// root for a web root without a key. Kept as lines "folder rN ADDRESS" (the
// highest name a run took, live or not) and "live rN ADDRESS" (the highest
// that a resource information named: a site that names a lower one went
// back).
class FolderNumbers {
public:
    // 0 when none was recorded for `address`.
    std::uint64_t HighestOf(const std::string& address) const { return Of(taken_, address); }
    std::uint64_t HighestLiveOf(const std::string& address) const { return Of(live_, address); }
    void Raise(const std::string& address, std::uint64_t folder) { Raise(taken_, address, folder); }
    void RaiseLive(const std::string& address, std::uint64_t folder);
    // True when, under an address that has gone live, a folder above the
    // live one was taken by a run that completed: a staged release (or
    // one withdrawn), whose release number the live files do not carry.
    bool TakenAboveLive() const;
    // The lines for the record, each ending in LF.
    std::string Lines() const;
    // Takes one line; false when it is not of either form.
    bool TakeLine(const std::string& line);

private:
    using Numbers = std::map<std::string, std::uint64_t>;  // by the address, its scheme and host in lower case
    static std::uint64_t Of(const Numbers& numbers, const std::string& address);
    static void Raise(Numbers& numbers, const std::string& address, std::uint64_t folder);

    Numbers taken_;
    Numbers live_;
};

// Where the web root's own count lives; the web server refuses dot files.
constexpr char kFolderNumbersFileName[] = ".kuvaro-publish.folders";

// The web root's count into `numbers` (empty when there is none). Returns
// an empty string, or why the file cannot be used.
std::string ReadFolderNumbersFile(const std::string& path, FolderNumbers& numbers);

// Replaces the web root's count, whole or not at all, with `permissions`.
std::string WriteFolderNumbersFile(const std::string& path, const FolderNumbers& numbers,
                                   std::filesystem::perms permissions);

struct ReleaseRecord {
    bool exists = false;    // false for a key made before records were kept
    std::uint64_t release = 0;
    std::string webRoot;    // where the number was spent; empty when not known
    bool completed = true;  // false while, or after, a run that did not get to the end
    FolderNumbers folders;  // the release folders published with this key
};

// Where the record of the key at `keyFile` lives.
std::string ReleaseRecordPath(const std::string& keyFile);

// The record of the key at `keyFile` into `record` (exists false when there
// is none). Returns an empty string, or why the record cannot be used
// (unreadable, not a number, a line of no known form).
std::string ReadReleaseRecord(const std::string& keyFile, ReleaseRecord& record);

// The same for a record at `path` itself (a copy on a monitoring host).
std::string ReadReleaseRecordFile(const std::string& path, ReleaseRecord& record);

// Replaces the record, whole or not at all. Returns an empty string on
// success, otherwise the reason.
std::string WriteReleaseRecord(const std::string& keyFile, const ReleaseRecord& record);

// The absolute form of a web root as records name it, so that "www",
// "./www" and "/srv/www" are one web root.
std::string RecordedWebRoot(const std::string& webRoot);

}  // namespace kuvaro::tools
