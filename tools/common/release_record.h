// The last release signed with a release key, kept beside its private half
// (FILE.last-release for the key FILE). The web root's statements alone
// cannot carry the count: a new web root, one restored from a backup, or a
// second server starts lower, and signing from there would give launchers
// releases they refuse, or hand an attacker a higher-numbered copy of an
// older release. The record is plain text: the release number on the first
// line; then, from the run that spent it, "webroot " and that web root's
// absolute path, and "completed yes" or "completed no". A record of the
// number alone (keygen's, an earlier tool's) counts as completed.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro::tools {

struct ReleaseRecord {
    bool exists = false;    // false for a key made before records were kept
    std::uint64_t release = 0;
    std::string webRoot;    // where the number was spent; empty when not known
    bool completed = true;  // false while, or after, a run that did not get to the end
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
