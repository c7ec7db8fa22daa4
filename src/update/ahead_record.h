// What a launcher built to fetch a staged release ahead of its switch keeps
// of it: which release, and for each program file whether a checked copy
// lies beside the targets (and under which staging number), the installed
// file is already the staged one, or the staged file failed its check and
// is not fetched again for that release. One small text under a staging
// name of its own, with an MD5 over it, so that a torn or damaged record is
// never taken for one; and the choices made from it at each start. Pure
// byte handling, built natively too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kuvaro {

enum class AheadState {
    kKept,     // a checked copy lies under the staging number `kept`
    kCurrent,  // the installed file already is the staged one
    kRefused,  // the staged file failed its check: not fetched again for this release
    // the staged folder leaves the file out, as it may the launcher's own:
    // nothing to fetch for this release
    kUnpublished,
};

struct AheadFile {
    // The program file, as published ("kuvaro.exe"), or the launcher's own
    // (kLauncherFileName), whose copy lies beside the launcher instead.
    std::string name;
    // kKept: the MD5 text of the copy, checked against the staged digest
    // text; kNoDigest where the file is current or was refused before its
    // digest was known. At the switch the copy is checked again, against
    // the live digest text and (with keys) the live statement.
    std::string digestText;
    AheadState state = AheadState::kKept;
    std::uint32_t kept = 0;  // kKept: the copy's staging number
    std::uint64_t size = 0;  // kKept: its size
};

struct AheadRecord {
    std::string release;  // the staged release folder's address, as the pointer names it
    std::vector<AheadFile> files;
};

// The record's first line, and its form number within it.
constexpr char kAheadRecordMagic[] = "KVAHEAD1";
// No record is longer; a file that is, is none.
constexpr std::size_t kMaxAheadRecordBytes = 4096;
constexpr char kNoDigest[] = "-";

// The record's text: the magic line, "release <address>", one line per file
// ("<state> <name> <digest> <kept as 8 hex digits> <size>"), and
// "sum <MD5 text of every byte before it>", LF after each. Empty when a
// field does not fit (an address, a name or a digest that is not one word,
// two files of one name, or more than fits the limit): such a record is not
// kept.
std::string EncodeAheadRecord(const AheadRecord& record);

// Whether `bytes` are exactly one record as EncodeAheadRecord makes it; only
// then is `record` written.
bool DecodeAheadRecord(const std::string& bytes, AheadRecord& record);

// The file of `record` for `name`; null when it has none.
const AheadFile* FindAheadFile(const AheadRecord& record, const std::string& name);

// What a start does with what is kept, once the resource information has
// named the live release.
enum class KeptAtStart {
    kKeep,     // the release is not live yet: left for the switch
    kSwitch,   // the live release is the kept one: its copies may be installed
    kDrop,     // the live release has gone past it (or names nothing of it): the copies are of no use
};

// The live base address against the kept release: the same address is the
// switch; a live release of the same parent folder at or above the kept
// one's number is past it; anything else (a message, a closed window's empty
// address, another folder, an older release) leaves it for later.
KeptAtStart JudgeKeptAtStart(const std::string& keptRelease, const std::string& liveAddress);

// What the pointer says of what is kept, read after the client has started.
enum class PointerAnswer {
    kNames,      // it names a release folder (`stagedAddress`)
    kWithdrawn,  // the server said there is none (404), or its text names no release folder
    kUnknown,    // no answer to go by (a failed request, a refused statement)
};

enum class KeptAfterPointer {
    kGoOn,  // the pointer names the kept release: go on with it
    kDrop,  // withdrawn or replaced: what is kept goes
    kKeep,  // nothing to go by: left as it is
};

KeptAfterPointer JudgeKeptAfterPointer(const std::string& keptRelease, PointerAnswer answer,
                                       const std::string& stagedAddress);

// Whether nothing is left to fetch of `record` for the files named in
// `wanted`: each has a file in it, in any state.
bool AheadComplete(const AheadRecord& record, const std::vector<std::string>& wanted);

// The staging numbers that name the record itself and the points of the
// downloads made ahead (ResumePointNumber over these keys), apart from those
// of the downloads made for the live release.
constexpr char kAheadRecordKey[] = "fetched ahead: record";
constexpr char kAheadPointPrefix[] = "fetched ahead: ";
std::uint32_t AheadRecordNumber();
// The name a download made ahead keeps its point under, for program file `name`.
std::string AheadPointName(const std::string& name);

}  // namespace kuvaro
