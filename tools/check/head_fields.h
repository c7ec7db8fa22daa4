// The header fields of a response head, and what they allow a web cache to
// do with the answer. Pure byte handling: the launcher itself reads only
// three values out of a head (http/head.h); these are what an operator's
// server and the caches in front of it decide by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kuvaro::check {

struct HeaderField {
    std::string name;   // as sent
    std::string value;  // blanks around it removed
};

// The field lines of a head, status line and blank line excluded. Lines may
// end in CR LF or a bare LF; a line without ":" is skipped.
std::vector<HeaderField> HeaderFields(const std::string& head);

// Every value of the fields named `name` in any letter case, joined with
// ", " as HTTP combines repeated fields; empty when there is none.
std::string FieldValue(const std::vector<HeaderField>& fields, const char* name);
bool HasField(const std::vector<HeaderField>& fields, const char* name);

// An HTTP date (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// RFC 850 and asctime forms) as seconds since 1970-01-01 UTC. False when
// the text is none of them.
bool ParseHttpDate(const std::string& text, std::int64_t& seconds);

// How long a shared cache (a proxy, a CDN) may hand out an answer without
// asking the origin server again (RFC 9111).
struct CacheAllowance {
    enum class Kind {
        kRevalidate,  // no-cache, no-store, private, max-age=0, or an expiry already past
        kFresh,       // fresh for `seconds`
        kHeuristic,   // nothing explicit: the cache picks a lifetime of its own
    };
    Kind kind = Kind::kHeuristic;
    std::int64_t seconds = 0;
    std::string evidence;  // the field that decided it, e.g. "Cache-Control: max-age=86400"
};

// `now` (seconds since 1970) stands in for a missing Date field. For a
// kHeuristic answer, `evidence` is the Cache-Control field that named no
// lifetime, or empty when there was none.
CacheAllowance SharedCacheAllowance(const std::vector<HeaderField>& fields, std::int64_t now);

// What each kind of shared cache may do: one allowance for each of
// CDN-Cache-Control and Surrogate-Control that decides anything (the CDNs
// that read them take them before Cache-Control), then SharedCacheAllowance
// for every other cache.
std::vector<CacheAllowance> SharedCacheAllowances(const std::vector<HeaderField>& fields, std::int64_t now);

}  // namespace kuvaro::check
