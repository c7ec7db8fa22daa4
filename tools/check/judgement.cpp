/*
 * Turns the outcome of a fetch, and the texts fetched, into findings: each has a kind, the address
 * asked for, what players' launchers will do, and a remedy. InspectFetch comes first in the path.
 * It sends failed outcomes to a helper for that group, and passes an answer with a body through
 * the head, caching and length checks. InspectResourceInfo and InspectDigestText then judge the
 * text itself, whose bytes are the file's own only if InspectFetch returned true. No state is kept
 * between calls: every judge appends to the caller's Problems list, so one resource can collect
 * several findings.
 */
#include "check/judgement.h"

#include <cstdio>

#include "check/head_fields.h"
#include "http/content_coding.h"
#include "http/head.h"
#include "http/url.h"
#include "common/base_address.h"
#include "common/players_message.h"
#include "layout/message_text.h"
#include "layout/release_folder.h"
#include "update/resource_info.h"

namespace kuvaro::check {
namespace {

// AddConnectionFault files under this kind and IsNetworkFailure tests for it, so both must go on
// using this one constant.
constexpr char kNetworkKind[] = "network";
// An MD5 digest is 128 bits, at four bits to a hexadecimal digit.
constexpr std::size_t kDigestDigits = 32;
constexpr char kConfigHint[] = "deploy/nginx/kuvaro.conf";
// How far into a message text a misplaced "BASEURL=" is still taken for a
// base address that went wrong rather than a message that mentions it.
constexpr std::size_t kPrefixSearchBytes = 16;
// Shared by both encoding findings, UTF-8 text and text that is neither encoding, so they count as
// one kind with different messages.
constexpr char kMessageEncodingKind[] = "message-encoding";
// Enough of a faulty message to recognise it by.
constexpr std::size_t kShownMessageBytes = 24;
// Beyond a century an Age is no reading of a cache's clock.
constexpr std::int64_t kLongestAgeSeconds = 100LL * 366 * 24 * 3600;

// Every finding in these checks is filed through here. The two texts are taken by value and moved
// into the entry, since callers mostly build them on the spot.
void Add(Problems& problems, const char* kind, const std::string& url, std::string message, std::string fix) {
    problems.push_back({kind, url, std::move(message), std::move(fix)});
}

// Folds ASCII letters only and ignores the locale. Bytes from 0x80 up, such as those of Shift_JIS
// or UTF-8 text, pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Accepts both letter cases on purpose: an upper-case digest is still a digest, and
// InspectDigestText reports its case separately.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'f'); }
// The same four bytes that DescribeWhite tells apart and the search for blanks inside a base
// address looks for. Change them together, or a byte trimmed in one place goes unnamed in another.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The phrases serve as the subject of a message. They are plain char pointers, so callers must
// join them to a std::string: two literals cannot be added with "+".
const char* RoleName(Role role) {
    switch (role) {
        case Role::kResourceInfo: return "the resource information";
        case Role::kDigestText: return "the digest text";
        case Role::kArchive: return "the archive";
        case Role::kStatement: return "the signed statement";
    }
    // Reached only for a value outside the named roles, so that the message still reads as a
    // sentence.
    return "the file";
}

std::string RepublishFix(Role role) {
    // The resource information is published by its own options; the other roles belong to a
    // release whose files must match one another, so they are replaced together.
    if (role == Role::kResourceInfo)
        return "publish a base address or a message with kuvaro-publish (--base-url, --message)";
    return "publish the release again with kuvaro-publish, which writes every file of a program file together";
}

// A 404 from a server is as often a server block that does not serve the
// web root as a file that is not there: nginx answers a host that no
// server_name names from its default server (Debian's own site, unless the
// kuvaro site is default_server), and behind a CDN the origin sees the
// CDN's host name, not the service host's.
std::string NotFoundFix(Role role, const std::string& askedUrl, bool cached) {
    // The host is taken from the address asked last, in the form the Host field carried, because
    // that is the name the answering server had to match. It stays empty when the address cannot
    // be split.
    UrlParts parts;
    const std::string host = SplitUrl(askedUrl.c_str(), parts) ? HostFieldOf(parts) : std::string();
    return "if the file is in the web root, the request went to a server block that does not serve it: it carried "
           "\"Host: " + Visible(host) + "\", so name " + Visible(host) + " in server_name of the kuvaro site "
           "(kuvaro-site.conf) or make that site default_server on its listen line, and reload nginx; behind a CDN "
           "the origin must answer the host name the CDN passes on, and the CDN keeps the 404s it has stored for "
           "as long as its negative caching says" + (cached ? std::string(" (this one came from its store)") : "") +
           ": purge them after the mend; if the file is not there, " + RepublishFix(role);
}

std::string Chain(const FetchResult& fetch) {
    std::string chain;
    for (const Exchange& exchange : fetch.exchanges) {
        if (!chain.empty()) chain += " -> ";
        chain += Visible(exchange.url, 60);
    }
    return chain;
}

// "HTTP/1.1 403 Forbidden" followed by CR LF and more fields gives just "HTTP/1.1 403 Forbidden".
// Without a line end the search yields npos, and substr then returns the whole head.
std::string StatusLine(const std::string& head) {
    const std::size_t end = head.find_first_of("\r\n");
    return head.substr(0, end);
}

// The seconds of an "Age" field (RFC 9111, 5.1), 0 when there is none or it
// is no number.
std::int64_t AgeOf(const std::vector<HeaderField>& fields) {
    // Only a bare run of digits counts: "120" gives 120, while "-5" or "12, 30" gives 0, which the
    // callers treat like a missing field.
    const std::string value = FieldValue(fields, "Age");
    std::int64_t seconds = 0;
    for (char c : value) {
        // The bound is tested before the next digit is added, so the value stays below about ten
        // times a century in seconds (some 3.2e10). A very long run of digits therefore cannot
        // overflow the 64-bit integer.
        if (c < '0' || c > '9' || seconds > kLongestAgeSeconds) return 0;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

// An Age means a cache handed the answer out without the origin having
// made or confirmed it for this request. Where every field that caches read
// says to ask the origin each time, the cache in front keeps it for a
// lifetime of its own (a CDN's "cache everything for 60 s" rule), which the
// fields it passes on do not show.
void InspectLifetimeOverride(const std::string& url, const std::vector<HeaderField>& fields, Role role,
                             bool aboutInfo, const std::vector<CacheAllowance>& allowances, Problems& problems) {
    const std::int64_t age = AgeOf(fields);
    // Zero covers a missing field, an unreadable one and a copy just made. None of them shows that
    // a cache kept the answer.
    if (age <= 0) return;
    // A single allowance of another kind means the origin itself let a cache keep the answer,
    // which explains the Age. Only when all of them ask for revalidation does the Age point to a
    // rule of the cache's own. InspectCaching has by then reported heuristic and overlong
    // lifetimes.
    for (const CacheAllowance& allowance : allowances)
        if (allowance.kind != CacheAllowance::Kind::kRevalidate) return;
    const std::string& marked = allowances.back().evidence;
    // What players see depends on which file is stale: the resource information misdirects them,
    // its statement no longer matches it, and any other file mixes two releases.
    std::string players;
    if (role == Role::kResourceInfo)
        players = "after a publication players are still sent to the previous base address (or shown the previous "
                  "message) until that lifetime runs out, and a signing launcher that reads it beside the other "
                  "publication's statement refuses it and waits a pause";
    else if (aboutInfo)
        players = "after a publication a signing launcher may read it beside the other publication's resource "
                  "information, refuse both and wait a pause, until that lifetime runs out";
    else
        players = "after a publication players get the previous release's file for as long, and a launcher that "
                  "reads one release's digest text beside the other's archive ends with the \"invalid md5\" box";
    Add(problems, "cache-override", url,
        RoleName(role) + std::string(" comes with \"Age: ") + std::to_string(age) +
            "\" although the origin marks it \"" + Visible(marked) +
            "\": a cache in front hands out a stored copy without asking the origin (a lifetime of its own, such "
            "as a CDN's \"cache everything\" rule, overrides the origin's); " + players,
        std::string("make the cache honour the origin's Cache-Control on ") +
            (aboutInfo ? "/1/ (the resource information and its statement)"
                       : "the fixed base address, or publish with --versioned so that only /1/ needs it") +
            ": turn its lifetime override off for these paths or let them pass uncached, and purge them");
}

// Called only for resources that change under the same address. It adds at most one finding per
// resource, taking the allowances in the order they come.
void InspectCaching(const std::string& url, const std::vector<HeaderField>& fields, Role role, std::int64_t now,
                    Problems& problems) {
    // The resource information's statement changes with it, on a versioned
    // site too.
    const std::string infoStatement = StatementName(kResourceInfoName);
    // The statement is recognised by the end of its address. The size is compared first because
    // the subtraction would wrap on a shorter address, and compare() throws when its start lies
    // past the end.
    const bool aboutInfo = role == Role::kResourceInfo ||
                           (url.size() >= infoStatement.size() &&
                            url.compare(url.size() - infoStatement.size(), infoStatement.size(), infoStatement) == 0);
    // Publishing with --versioned is offered only for release files. The resource information and
    // its statement keep their address on a versioned site too, so for them only the header helps.
    const std::string fix =
        aboutInfo
            ? std::string("send \"Cache-Control: no-cache\" with the resource information (as ") + kConfigHint +
                  " does) and purge it from the cache"
            : std::string("send \"Cache-Control: no-cache\" with every file of a fixed base address (as ") +
                  kConfigHint + " does), or publish with --versioned so that release folders may be cached for ever";
    // One line per resource, from the first kind of cache that may keep it too long.
    const std::vector<CacheAllowance> allowances = SharedCacheAllowances(fields, now);
    for (const CacheAllowance& allowance : allowances) {
        if (allowance.kind == CacheAllowance::Kind::kHeuristic) {
            // Empty evidence means that no header spoke of caching. Otherwise the header is
            // quoted, so the maintainer sees which one fell short of naming a lifetime.
            const std::string sent = allowance.evidence.empty()
                                         ? std::string(" comes with neither Cache-Control nor Expires")
                                         : " comes with \"" + Visible(allowance.evidence) +
                                               "\", which names no lifetime, and no Expires";
            Add(problems, "cache-lifetime", url,
                RoleName(role) + sent + ", so a cache may keep it for a lifetime of its own choosing and serve it "
                                        "after the next publication",
                fix);
            return;
        }
        // A lifetime of exactly kMaxFreshSeconds is still accepted; one second more is reported.
        // Short lifetimes pass because the stale copy is soon gone.
        if (allowance.kind == CacheAllowance::Kind::kFresh && allowance.seconds > kMaxFreshSeconds) {
            Add(problems, "cache-lifetime", url,
                RoleName(role) + std::string(" may be kept by a cache for ") + std::to_string(allowance.seconds) +
                    " s (\"" + Visible(allowance.evidence) + "\") and served after the next publication, beside "
                    "files of another release",
                fix);
            return;
        }
    }
    // Reached only when no allowance was reported above, so a resource does not get both a
    // lifetime and an override finding.
    InspectLifetimeOverride(url, fields, role, aboutInfo, allowances, problems);
}

// The head as the launcher and the caches read it. False when the body
// does not reach the launcher as the file is.
bool InspectHead(const std::string& url, const std::string& head, Role role, bool changesInPlace, std::int64_t now,
                 Problems& problems) {
    const std::vector<HeaderField> fields = HeaderFields(head);
    bool plain = true;
    const std::string encoding = FieldValue(fields, "Content-Encoding");
    // The coding is judged by the launcher's own parser, so "cannot decode" in the message means
    // what the launcher itself would decide.
    const ContentCoding coding = ParseContentCoding(encoding);
    if (coding != ContentCoding::kIdentity) {
        // This launcher decodes gzip and deflate, but launchers of earlier
        // releases on players' machines take the encoded bytes for the file,
        // and an archive compressed once more only costs the server time.
        const std::string effect =
            coding == ContentCoding::kUnknown
                ? "which the launcher cannot decode: every attempt fails"
                : "which launchers of earlier releases do not undo: they take the encoded bytes for the file";
        Add(problems, "content-encoding", url,
            RoleName(role) + std::string(" is sent with \"Content-Encoding: ") + Visible(encoding) + "\", " + effect,
            std::string("serve these files without compression (nginx: \"gzip off;\" and no gzip_static for them, "
                        "as in ") + kConfigHint + "; on a CDN or proxy, turn compression off for these paths)");
        // The bytes on the wire are no longer the file's. This skips the length checks below, and
        // through the return value InspectBody too, since an announced length would count the
        // encoded bytes.
        plain = false;
    }
    const std::string transfer = FieldValue(fields, "Transfer-Encoding");
    // Tested even when a content coding was found: the two are separate faults with separate
    // remedies, and one answer may show both.
    if (!transfer.empty()) {
        Add(problems, "chunked", url,
            RoleName(role) + std::string(" is sent with \"Transfer-Encoding: ") + Visible(transfer) +
                "\": the launcher reads the chunk sizes as part of the file",
            "serve the files as static files with a Content-Length (a proxy must pass the origin's length and "
            "answer the launcher's HTTP/1.0 requests without chunking)");
        plain = false;
    }
    // Only this exact spelling counts for the launcher (http/head.h).
    const bool launcherSeesLength = !TextBetween(head.c_str(), "Content-Length: ", "\r\n").empty();
    // Two causes are kept apart. "Content-Length:500" holds the field but lacks the blank the
    // launcher searches for, so the form is at fault; with no such field at all, the length is
    // missing. The check is skipped when the body is encoded or chunked, as the length would say
    // nothing about the file.
    if (plain && !launcherSeesLength) {
        if (HasField(fields, "Content-Length")) {
            Add(problems, "content-length-form", url,
                RoleName(role) + std::string(" has its length in a form the launcher does not read (only "
                                             "\"Content-Length: N\" is), so it cannot tell a cut download"),
                "let the server or proxy send the header as \"Content-Length: N\", in that letter case with one blank");
        } else {
            Add(problems, "content-length-missing", url,
                RoleName(role) + std::string(" comes without a Content-Length, so the launcher cannot tell a cut "
                                             "download from a whole one"),
                "serve the files as static files (nginx does) or make the proxy pass the origin's Content-Length");
        }
    }
    // Files in a release folder keep their content, so a long lifetime does them no harm and they
    // are not judged. This runs even when the body is not plain, because caching is a matter of
    // its own.
    if (changesInPlace) InspectCaching(url, fields, role, now, problems);
    // Missing lengths and caching findings leave this true: the bytes still arrive as the file is,
    // and the caller may go on to judge them.
    return plain;
}

void InspectBody(const std::string& url, const FetchResult& fetch, Role role, Problems& problems) {
    // When the sink stopped the reading, the count says how much was wanted, not how much was
    // sent. Without an announced length there is nothing to compare, and InspectHead has dealt
    // with that case where there was a head.
    if (fetch.stoppedBySink || !fetch.lengthAnnounced) return;
    // With 1000 bytes announced and 900 received, the body was cut. The opposite case needs the
    // flag below, since it is about bytes beyond the announced end.
    if (fetch.bodyBytes < fetch.announcedLength) {
        Add(problems, "content-length-wrong", url,
            RoleName(role) + std::string(" announced ") + std::to_string(fetch.announcedLength) +
                " bytes but the connection closed after " + std::to_string(fetch.bodyBytes) +
                ": the launcher refuses a short archive and keeps a short text as it is",
            "publish files by renaming them into place (kuvaro-publish does) and purge the cache; a proxy must not "
            "alter the body");
    } else if (fetch.overran) {
        Add(problems, "content-length-wrong", url,
            RoleName(role) + std::string(" announced ") + std::to_string(fetch.announcedLength) +
                " bytes but more arrived: the launcher refuses such an archive and cuts such a text",
            "publish files by renaming them into place (kuvaro-publish does) and purge the cache; a proxy must not "
            "alter the body");
    }
}

// The message as the players read it: launchers of earlier releases read
// its bytes through code page 932 only. Judged by the rule kuvaro-publish
// publishes with.
void InspectMessageForm(const std::string& url, const std::string& text, Problems& problems) {
    const char* const fix =
        "publish the message again with kuvaro-publish --message or --message-file, which converts UTF-8 text to "
        "Shift_JIS and keeps Shift_JIS as it is";
    // ASCII and Shift_JIS need no finding, and UTF-8 gets its own because its remedy is a plain
    // conversion. Text that is neither leaves the switch for the report below.
    switch (tools::FormOfMessage(text)) {
        case tools::MessageForm::kAscii:
        case tools::MessageForm::kShiftJis:
            return;
        case tools::MessageForm::kUtf8:
            Add(problems, kMessageEncodingKind, url,
                "the message is UTF-8 (\"" + Visible(text, kShownMessageBytes) +
                    "\"), which launchers of earlier releases, still on players' machines, show through code "
                    "page 932 (Shift_JIS) as garbage",
                fix);
            return;
        case tools::MessageForm::kNeither:
            break;
    }
    // The sample starts at the first byte that breaks the encoding rather than at the start of the
    // text, so that the maintainer sees the faulty spot.
    const std::size_t at = ShiftJisBreakOffset(text);
    Add(problems, kMessageEncodingKind, url,
        "the message is not Shift_JIS from byte offset " + std::to_string(at) + " on (\"" +
            Visible(text.substr(at), kShownMessageBytes) +
            "\"), nor UTF-8: every launcher shows it as garbage",
        fix);
}

// Expects a non-empty run of the bytes IsWhite accepts, as its callers cut it: whatever holds no
// line end is called a blank. CR LF gives "a line end"; a space before LF gives "a line end and
// blanks".
std::string DescribeWhite(const std::string& bytes) {
    const bool lineEnd = bytes.find_first_of("\r\n") != std::string::npos;
    const bool blank = bytes.find_first_of(" \t") != std::string::npos;
    if (lineEnd && blank) return "a line end and blanks";
    return lineEnd ? "a line end" : "a blank";
}

// An answer that is neither the file, nor "not found", nor a redirect. The
// launcher fails the attempt and retries every 10 s without end; the status
// says what to mend.
void InspectStatus(const std::string& url, const FetchResult& fetch, Role role, Problems& problems) {
    const int status = fetch.status;
    // This sentence is common to all the branches below, which differ in kind and remedy. The
    // status line is the last answer's, and the chain is added only when redirects led to it.
    const std::string answered = RoleName(role) + std::string(" is answered with \"") +
                                 Visible(StatusLine(fetch.exchanges.back().head)) + "\"" +
                                 (fetch.exchanges.size() > 1 ? " after " + Chain(fetch) : std::string()) +
                                 ": the launcher fails and retries every 10 s without end";
    if (status == 401 || status == 403) {
        Add(problems, "forbidden", url, answered,
            "let the web server's user read the published files: folders need mode 755 and files 644 (kuvaro-publish "
            "writes them so; for files written otherwise, chmod -R a+rX on the web root), and no access rule, "
            "password or address filter may cover these paths");
    } else if (status == 410) {
        // 410 says the file is gone for good, so it shares the kind of a 404, but the advice about
        // server blocks and host names is left out.
        Add(problems, "missing", url, answered, RepublishFix(role));
    } else if (status >= 500 && status <= 599) {
        // 502 and 504 are sent by a gateway about the server behind it, so the remedy points
        // there; other 5xx answers point to the server's own error log.
        Add(problems, "server-error", url, answered,
            status == 502 || status == 504
                ? "the proxy or CDN cannot reach the origin server: make sure the origin is up and answers it"
                : "the server failed to answer: its error log says why (a proxy rule, a script, a full disk, an "
                  "overload); these paths need only static files");
    } else if (status == 429) {
        Add(problems, "status", url, answered,
            "exempt these paths from rate limiting: every launcher fetches them on every start");
    } else {
        Add(problems, "status", url, answered,
            "serve these paths as static files that answer a plain HTTP/1.0 GET with 200 and the whole file (no "
            "range, no authentication, no rewrite to another status)");
    }
}

}  // namespace

// Makes bytes from a server printable on one line of a report. The limit counts input bytes, not
// the characters shown: with a limit of 3, "abc" stays whole and "abcd" becomes "abc...".
// Backslashes are doubled so that an escape cannot be confused with text that looks like one.
std::string Visible(const std::string& bytes, std::size_t limit) {
    std::string shown;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == limit) {
            shown += "...";
            break;
        }
        // char may be signed. Without this cast a byte such as 0x83 would be negative and reach
        // the "%02x" below as a much longer number.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') shown += "\\r";
        else if (c == '\n') shown += "\\n";
        else if (c == '\t') shown += "\\t";
        else if (c == '\\') shown += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            // Room for the backslash, the "x", two digits and the closing zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown.push_back(static_cast<char>(c));
        }
    }
    return shown;
}

// True only for the outcome in which no answer came over the network. Certificate, TLS and head
// faults have kinds of their own and do not count.
bool IsNetworkFailure(const Problem& problem) { return problem.kind == kNetworkKind; }

namespace {

// An answer that never came, or came in a form the launcher refuses
// before any body: no connection, a certificate or TLS refused, a broken head.
void AddConnectionFault(const FetchResult& fetch, const std::string& url, const std::string& head,
                        Problems& problems) {
    using Outcome = FetchResult::Outcome;
    // Only these four outcomes are reported; InspectFetch sends no others. Only the bad-head case
    // uses the head, and shows its first 40 bytes. The certificate and TLS cases name the redirect
    // chain, because the failing host may not be the one first asked.
    switch (fetch.outcome) {
        case Outcome::kNetwork:
            Add(problems, kNetworkKind, url, fetch.detail,
                "make sure the server is up and reachable from here, and answers within the launcher's 10 s");
            return;
        case Outcome::kCertificate:
            Add(problems, "certificate", url,
                fetch.detail + (fetch.exchanges.size() > 1 ? " (after " + Chain(fetch) + ")" : std::string()) +
                    ": the launcher refuses such a server likewise, sends it nothing and retries every 10 s "
                    "without end",
                "serve a certificate for this host name, within its dates, from an authority Windows trusts, with "
                "its intermediate certificates (for a private authority, give check its certificate with --ca)");
            return;
        case Outcome::kTlsHandshake:
            Add(problems, "tls", url,
                fetch.detail + (fetch.exchanges.size() > 1 ? " (after " + Chain(fetch) + ")" : std::string()) +
                    ": the launcher needs TLS 1.2 or later and retries without end",
                "serve TLS 1.2 or later on this port, or publish the plain http:// address if the server has no "
                "TLS");
            return;
        case Outcome::kBadHead:
            Add(problems, "head", url,
                fetch.detail + " (" + Visible(head, 40) +
                    "): the launcher needs a head of CR LF lines closed by an empty line, under " +
                    std::to_string(kMaxHeadBytes) + " bytes",
                "fix the server or proxy so that its answers are plain HTTP/1.x with CR LF line ends");
            return;
        default:
            return;
    }
}

void AddNotFound(const FetchResult& fetch, Role role, const std::string& url, const std::string& head,
                 Problems& problems) {
    const std::vector<HeaderField> fields = HeaderFields(head);
    const std::int64_t age = AgeOf(fields);
    // An Age above zero shows that a cache supplied the 404. That is said here and again in the
    // remedy, as the error would outlive a mended origin until it is purged.
    Add(problems, "missing", url,
        RoleName(role) + std::string(" is not found (404") +
            (fetch.exchanges.size() > 1 ? ", after " + Chain(fetch) : std::string()) +
            (age > 0 ? ", from a cache's store: \"Age: " + std::to_string(age) + "\"" : std::string()) +
            "): the launcher retries every 10 s without end",
        head.empty() ? RepublishFix(role) : NotFoundFix(role, fetch.exchanges.back().url, age > 0));
}

// A redirect the launcher will not follow to its end.
void AddRedirectFault(const FetchResult& fetch, const std::string& url, Problems& problems) {
    using Outcome = FetchResult::Outcome;
    // The last exchange holds the address the chain ended at. For a refused target that is the
    // Location itself, listed although nothing was sent to it.
    switch (fetch.outcome) {
        case Outcome::kTooManyRedirects:
            Add(problems, "redirect-loop", url,
                std::to_string(fetch.exchanges.size()) + " answers without a final one (" + Chain(fetch) +
                    " -> ...): the launcher gives up after 10 and retries without end",
                "make the redirects end at a 200 answer within 9 steps (look for a rewrite rule that points back)");
            return;
        case Outcome::kDowngrade:
            Add(problems, "redirect-downgrade", url,
                "redirected from https:// to plain http:// (" + Chain(fetch) +
                    "): the launcher never leaves TLS on a redirect, refuses it and retries without end",
                "redirect to an https:// address, or serve the file where the https:// address points");
            return;
        case Outcome::kUnsafeLocation:
            Add(problems, "redirect-location", url,
                "redirected to \"" + Visible(fetch.exchanges.back().url) +
                    "\", which holds a control byte or a blank: the launcher refuses such a redirect, sends "
                    "nothing of it and retries without end",
                "send the Location with such bytes percent-encoded (%0D%0A for a line end, %20 for a blank)");
            return;
        case Outcome::kUnusableLocation: {
            const std::string location = fetch.exchanges.back().url;
            // The last entry is the unusable target, so the answer that named it is the one
            // before. For a 302 without a Location the entries are the first address and an empty
            // one, and this yields the 302 status line.
            const std::string previous = fetch.exchanges.size() > 1
                                             ? StatusLine(fetch.exchanges[fetch.exchanges.size() - 2].head)
                                             : std::string();
            Add(problems, "redirect-location", url,
                location.empty()
                    ? "answered \"" + Visible(previous) + "\" without a Location, which the launcher follows like a "
                                                          "redirect and then fails"
                    : "redirected to \"" + Visible(location) + "\", which is not an absolute http:// or https:// "
                                                               "address; the launcher cannot follow it",
                location.empty() ? "answer with 200 and the file, or redirect with an absolute Location"
                                 : "send an absolute Location (http://host/path)");
            return;
        }
        default:
            return;
    }
}

}  // namespace

// Returns true only when a body arrived whose bytes are the file's own, neither encoded nor
// chunked. True does not mean free of findings: caching and length problems may still have been
// added.
bool InspectFetch(const FetchResult& fetch, Role role, bool changesInPlace, std::int64_t now, Problems& problems) {
    using Outcome = FetchResult::Outcome;
    // Findings are filed under the address first asked, which is the one the launcher knows, while
    // the head is that of the last answer. Both stay empty without exchanges.
    const std::string url = fetch.exchanges.empty() ? std::string() : fetch.exchanges.front().url;
    const std::string head = fetch.exchanges.empty() ? std::string() : fetch.exchanges.back().head;
    switch (fetch.outcome) {
        case Outcome::kNetwork:
        case Outcome::kCertificate:
        case Outcome::kTlsHandshake:
        case Outcome::kBadHead:
            AddConnectionFault(fetch, url, head, problems);
            return false;
        case Outcome::kNotFound:
            AddNotFound(fetch, role, url, head, problems);
            return false;
        case Outcome::kTooManyRedirects:
        case Outcome::kDowngrade:
        case Outcome::kUnsafeLocation:
        case Outcome::kUnusableLocation:
            AddRedirectFault(fetch, url, problems);
            return false;
        case Outcome::kStatus:
            InspectStatus(url, fetch, role, problems);
            return false;
        case Outcome::kBody:
            break;
    }
    bool plain = true;
    // A source that has no heads leaves this empty. The head checks are then passed over, so they
    // do not report a missing Content-Length that nobody could have sent.
    if (!head.empty()) plain = InspectHead(url, head, role, changesInPlace, now, problems);
    if (plain) InspectBody(url, fetch, role, problems);
    return plain;
}

// Sets baseAddress only when it returns kBaseAddress; in the other cases the caller's string is
// left as it was.
InfoKind InspectResourceInfo(const std::string& url, const std::string& text, Problems& problems,
                             std::string& baseAddress) {
    const ResourceInfo info = ClassifyResourceInfo(text);
    if (info.kind == ResourceInfoKind::kEmpty) {
        Add(problems, "resource-info-empty", url,
            "the resource information is empty: the launcher finds neither a base address nor a message and "
            "retries the digest text without end",
            "publish a base address or a message with kuvaro-publish (--base-url, --message)");
        return InfoKind::kUnusable;
    }
    if (info.kind == ResourceInfoKind::kMessage) {
        std::string folded;
        // Folding stops after the search range plus the prefix's own length, so a prefix that
        // starts at offset 16 is still found whole, and a long message is not copied.
        for (std::size_t i = 0; i < text.size() && i < kPrefixSearchBytes + kBaseUrlPrefixBytes; ++i)
            folded.push_back(Lower(text[i]));
        const std::size_t at = folded.find("baseurl=");
        if (at != std::string::npos && at <= kPrefixSearchBytes) {
            const std::string before = text.substr(0, at);
            std::string what;
            if (before.compare(0, 3, "\xEF\xBB\xBF") == 0) what = "a byte-order mark";
            else if (!before.empty()) what = "\"" + Visible(before) + "\"";
            // Nothing stands before the prefix, yet the text was classed as a message, so the
            // letter case must differ, as in "BaseURL=". Only those eight bytes are shown.
            if (what.empty()) what = "the prefix in other letters (\"" + Visible(text.substr(0, 8)) + "\")";
            else what += " before the prefix";
            Add(problems, "resource-info-prefix", url,
                "the resource information starts with " + what +
                    ": the launcher needs \"BASEURL=\" as its very first bytes and shows the whole text to the "
                    "players as a message instead",
                "write \"BASEURL=\" and the address with nothing before it (kuvaro-publish --base-url does; save "
                "without a byte-order mark)");
            return InfoKind::kUnusable;
        }
        // An encoding finding does not make the text unusable: it is still a message and is
        // returned as one.
        InspectMessageForm(url, text, problems);
        return InfoKind::kMessage;
    }

    std::string address = info.value;
    std::size_t end = address.size();
    while (end > 0 && IsWhite(address[end - 1])) --end;
    if (end < address.size()) {
        const std::string trailing = address.substr(end);
        const bool lineEnd = trailing.find_first_of("\r\n") != std::string::npos;
        Add(problems, lineEnd ? "base-address-line-end" : "base-address-blank", url,
            "the base address ends with " + DescribeWhite(trailing) + " (\"" + Visible(trailing) +
                "\"): the launcher puts it inside every file address and on the client's command line",
            "write the resource information without anything after the address (kuvaro-publish --base-url does; "
            "an editor adds a final line end)");
        address.resize(end);
    }
    // The end has been trimmed, so anything found here lies inside the address. No single address
    // can be picked out of it.
    if (address.find_first_of(" \t\r\n") != std::string::npos) {
        Add(problems, "base-address-form", url,
            "the base address \"" + Visible(address) + "\" holds blanks or line ends: the launcher uses it whole",
            "publish one address with kuvaro-publish --base-url");
        return InfoKind::kUnusable;
    }
    if (address.empty() || address.back() != '/') {
        Add(problems, "base-address-slash", url,
            "the base address \"" + Visible(address) + "\" does not end with \"/\": the launcher asks for " +
                Visible(address) + "kuvaro.exe.md5",
            "end the base address with \"/\" (kuvaro-publish --base-url insists on it)");
        return InfoKind::kUnusable;
    }
    if (address.find("://") == std::string::npos) {
        Add(problems, "base-address-form", url,
            "the base address \"" + Visible(address) + "\" is not an absolute address: the launcher cannot fetch "
                                                       "anything under it",
            "publish an http:// or https://host[:port]/path/ address with kuvaro-publish --base-url");
        return InfoKind::kUnusable;
    }
    // Unlike the tests above, this one reports and goes on: the address has the shape of one, so
    // it is still handed back and the files under it can be looked at.
    if (const std::string reason = tools::CheckBaseAddress(address); !reason.empty()) {
        Add(problems, "base-address-form", url,
            "the base address \"" + Visible(address) + "\" is not one the launcher can rely on: " + reason,
            "publish an http:// or https://host[:port]/path/ address with kuvaro-publish --base-url");
    }
    baseAddress = address;
    return InfoKind::kBaseAddress;
}

// Only the answer is wanted; the parent address and release number that the split yields are
// dropped.
bool IsReleaseFolderAddress(const std::string& baseAddress) {
    std::string parent;
    std::uint64_t release = 0;
    return SplitReleaseAddress(baseAddress, parent, release);
}

// Returns the digest in lower case, or an empty string when the text holds none. Surrounding white
// space and upper case are reported but do not stop it, so the file's content can still be
// compared with what was meant.
std::string InspectDigestText(const std::string& url, const std::string& text, Problems& problems) {
    // Marks off the text between leading and trailing white space. For text that is all white,
    // first meets last and the core is empty, which the length test below turns down.
    std::size_t first = 0, last = text.size();
    while (first < last && IsWhite(text[first])) ++first;
    while (last > first && IsWhite(text[last - 1])) --last;
    const std::string core = text.substr(first, last - first);

    // Starts from the length, and each byte can only make it false. The output of md5sum, 32
    // digits followed by a file name, fails here by its length.
    bool hex = core.size() == kDigestDigits;
    bool upper = false;
    for (char c : core) {
        hex = hex && IsHexDigit(c);
        upper = upper || (c >= 'A' && c <= 'F');
    }
    const std::string fixText =
        "write the digest text as exactly 32 lowercase hexadecimal digits and nothing else (kuvaro-publish does; "
        "md5sum's output needs cutting, e.g. printf %s \"$(md5sum < FILE | cut -c1-32)\")";
    // Stops at this one finding: blanks or letter case are of no interest in a text that is no
    // digest at all.
    if (!hex) {
        Add(problems, "digest-form", url,
            "the digest text \"" + Visible(text) +
                "\" is not an MD5 digest: the launcher never finds the file current, downloads it on every start "
                "and ends with the \"invalid md5\" box",
            fixText);
        return std::string();
    }
    // Shared by the three findings below. Each of them alone makes the byte for byte comparison
    // fail, though the digits may be right, and one text can earn all three.
    const std::string consequence =
        ": the launcher compares it byte for byte, so it downloads the file on every start and ends with the "
        "\"invalid md5\" box";
    const std::string trailing = text.substr(last);
    if (!trailing.empty()) {
        const bool lineEnd = trailing.find_first_of("\r\n") != std::string::npos;
        Add(problems, lineEnd ? "digest-line-end" : "digest-blank", url,
            "the digest text ends with " + DescribeWhite(trailing) + " (\"" + Visible(text) + "\")" + consequence,
            fixText);
    }
    if (first > 0)
        Add(problems, "digest-blank", url,
            "the digest text starts with " + DescribeWhite(text.substr(0, first)) + " (\"" + Visible(text) + "\")" +
                consequence,
            fixText);
    if (upper)
        Add(problems, "digest-upper-case", url,
            "the digest text is in upper case (\"" + Visible(core) + "\")" + consequence, fixText);
    std::string digest;
    // Folding happens after the case was reported, so the result compares equal to a digest
    // written in lower case.
    for (char c : core) digest.push_back(Lower(c));
    return digest;
}

}  // namespace kuvaro::check
