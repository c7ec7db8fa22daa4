// The judgement of `kuvaro-publish check`: pure functions from what was
// fetched to the problems a launcher would run into, each with its fix.
#pragma once

#include <cstdint>
#include <string>

#include "check/fetch.h"
#include "check/problem.h"

namespace kuvaro::check {

// A cache may keep a resource that changes in place for at most this long;
// beyond it, players mix an old digest text with a new archive (or an old
// base address with a pruned release) for longer than a publication takes.
constexpr std::int64_t kMaxFreshSeconds = 60;

enum class Role { kResourceInfo, kDigestText, kArchive, kStatement };

// The redirect chain, the final head and whether the body came whole.
// `changesInPlace`: the file is rewritten under the same URL when a release
// is published (the resource information, and every file of a fixed base
// address), so no cache may keep it long. `now` stands in for a missing
// Date field. Returns true when a body reached the launcher as the server
// holds it (no encoding, no chunking), so that its content can be judged; a
// body the sink stopped is the caller's to judge.
bool InspectFetch(const FetchResult& fetch, Role role, bool changesInPlace, std::int64_t now, Problems& problems);

// True when any problem is of the kind the command reports as a network
// failure rather than a fault of the deployment.
bool IsNetworkFailure(const Problem& problem);

enum class InfoKind { kBaseAddress, kMessage, kUnusable };

// The resource information's text. For kBaseAddress, `baseAddress` is the
// address to go on checking under: with a trailing line end or blank
// (itself reported) removed.
InfoKind InspectResourceInfo(const std::string& url, const std::string& text, Problems& problems,
                             std::string& baseAddress);

// True for a base address whose last folder is a release folder ("r" and a
// number): its files never change, so caches may keep them for ever.
bool IsReleaseFolderAddress(const std::string& baseAddress);

// The digest text. Returns the digest as 32 lowercase hexadecimal digits
// when the text holds one in any form (so the archive can still be judged),
// otherwise an empty string.
std::string InspectDigestText(const std::string& url, const std::string& text, Problems& problems);

// A byte string shown in one line: CR, LF, tabs and other control or
// non-ASCII bytes escaped, cut after `limit` bytes.
std::string Visible(const std::string& bytes, std::size_t limit = 80);

}  // namespace kuvaro::check
