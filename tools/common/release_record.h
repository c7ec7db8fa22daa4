// The last release signed with a release key, kept beside its private half
// (FILE.last-release for the key FILE). The web root's statements alone
// cannot carry the count: a new web root, one restored from a backup, or a
// second server starts lower, and signing from there would give launchers
// releases they refuse, or hand an attacker a higher-numbered copy of an
// older release. The record is plain decimal text and a line end.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro::tools {

// Where the record of the key at `keyFile` lives.
std::string ReleaseRecordPath(const std::string& keyFile);

// The recorded release into `release` (0 and `exists` false when there is no
// record, as for a key made before records were kept). Returns an empty
// string, or why the record cannot be used (unreadable, not a number).
std::string ReadReleaseRecord(const std::string& keyFile, std::uint64_t& release, bool& exists);

// The same for a record at `path` itself (a copy on a monitoring host).
std::string ReadReleaseRecordFile(const std::string& path, std::uint64_t& release, bool& exists);

// Replaces the record with `release`, whole or not at all. Returns an empty
// string on success, otherwise the reason.
std::string WriteReleaseRecord(const std::string& keyFile, std::uint64_t release);

}  // namespace kuvaro::tools
