#include "check/judgement.h"

#include <gtest/gtest.h>

#include "layout/release_folder.h"

namespace kuvaro::check {
namespace {

constexpr char kUrl[] = "http://h/x";
constexpr std::int64_t kNow = 1797393600;

// Keeps order and duplicates, so comparing the result with a row's list also pins the order in
// which problems are reported and catches one reported twice.
std::vector<std::string> Kinds(const Problems& problems) {
    std::vector<std::string> kinds;
    for (const Problem& p : problems) kinds.push_back(p.kind);
    return kinds;
}

// A flaw that leaves the digest recognisable is reported, yet the lower-case digest is still
// returned, so the archive can be compared all the same. Text that is no digest, such as 31 digits
// or a digest followed by a file name, gives digest-form and an empty result. Two flaws are both
// listed, the line end before the upper case.
TEST(InspectDigestText, OnlyTheExactFormPasses) {
    const std::string digest = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string text;
        std::vector<std::string> kinds;
        std::string usable;  // what the archive is then compared with
    } cases[] = {
        {digest, {}, digest},
        {digest + "\n", {"digest-line-end"}, digest},
        {digest + "\r\n", {"digest-line-end"}, digest},
        {digest + " ", {"digest-blank"}, digest},
        {" " + digest, {"digest-blank"}, digest},
        {"0123456789ABCDEF0123456789ABCDEF", {"digest-upper-case"}, digest},
        {"0123456789ABCDEF0123456789ABCDEF\n", {"digest-line-end", "digest-upper-case"}, digest},
        {digest + "  kuvaro.exe\n", {"digest-form"}, ""},
        {digest.substr(1), {"digest-form"}, ""},
        {"", {"digest-form"}, ""},
        {"<html>not found</html>", {"digest-form"}, ""},
    };
    for (const Case& c : cases) {
        // A new list for each row, because the inspection appends and earlier problems would
        // otherwise carry over.
        Problems problems;
        EXPECT_EQ(InspectDigestText(kUrl, c.text, problems), c.usable) << Visible(c.text);
        EXPECT_EQ(Kinds(problems), c.kinds) << Visible(c.text);
    }
}

// The kind and the problems are separate verdicts: the ftp address is reported but still counts as
// a base address, whereas a missing final slash makes the text unusable and leaves the base empty.
// A byte order mark, a newline or lower case at the marker spoils it, but the marker in
// mid-sentence is just a message. Some literals are split in two because a hex escape would
// otherwise swallow following letters such as B and A.
TEST(InspectResourceInfo, BaseAddressesMessagesAndNearMisses) {
    struct Case {
        std::string text;
        InfoKind kind;
        std::vector<std::string> kinds;
        std::string base;
    } cases[] = {
        {"BASEURL=http://h/client/", InfoKind::kBaseAddress, {}, "http://h/client/"},
        {"BASEURL=http://h:8080/client/r12/", InfoKind::kBaseAddress, {}, "http://h:8080/client/r12/"},
        {"BASEURL=http://h/client/\r\n", InfoKind::kBaseAddress, {"base-address-line-end"}, "http://h/client/"},
        {"BASEURL=http://h/client/ ", InfoKind::kBaseAddress, {"base-address-blank"}, "http://h/client/"},
        {"BASEURL=http://h/client", InfoKind::kUnusable, {"base-address-slash"}, ""},
        {"BASEURL=http://h/client\n", InfoKind::kUnusable, {"base-address-line-end", "base-address-slash"}, ""},
        {"BASEURL=http://h/a/\nhttp://h/b/", InfoKind::kUnusable, {"base-address-form"}, ""},
        {"BASEURL=/client/", InfoKind::kUnusable, {"base-address-form"}, ""},
        {"BASEURL=https://h/client/r3/", InfoKind::kBaseAddress, {}, "https://h/client/r3/"},
        {"BASEURL=ftp://h/client/", InfoKind::kBaseAddress, {"base-address-form"}, "ftp://h/client/"},
        {"\xEF\xBB\xBF" "BASEURL=http://h/client/", InfoKind::kUnusable, {"resource-info-prefix"}, ""},
        {"baseurl=http://h/client/", InfoKind::kUnusable, {"resource-info-prefix"}, ""},
        {"\nBASEURL=http://h/client/", InfoKind::kUnusable, {"resource-info-prefix"}, ""},
        {"", InfoKind::kUnusable, {"resource-info-empty"}, ""},
        {"Maintenance until 18:00.", InfoKind::kMessage, {}, ""},
        {"BASE", InfoKind::kMessage, {}, ""},
        {"The servers move. Old launchers read BASEURL= differently.", InfoKind::kMessage, {}, ""},
        // Launchers of earlier releases show a message through code page 932
        // only: "メンテナンス中" in Shift_JIS reads right, in UTF-8 as garbage.
        {"\x83\x81\x83\x93\x83\x65\x83\x69\x83\x93\x83\x58\x92\x86", InfoKind::kMessage, {}, ""},
        {"\xE3\x83\xA1\xE3\x83\xB3\xE3\x83\x86\xE3\x83\x8A\xE3\x83\xB3\xE3\x82\xB9\xE4\xB8\xAD",
         InfoKind::kMessage, {"message-encoding"}, ""},
        // UTF-8 that is framed as Shift_JIS too ("±5°C") is still UTF-8.
        {"\xC2\xB1" "5\xC2\xB0" "C", InfoKind::kMessage, {"message-encoding"}, ""},
        {"Closed \x83", InfoKind::kMessage, {"message-encoding"}, ""},
    };
    for (const Case& c : cases) {
        Problems problems;
        // Starts empty for each row, so an unusable text or a message must leave it empty to pass.
        std::string base;
        EXPECT_EQ(InspectResourceInfo(kUrl, c.text, problems, base), c.kind) << Visible(c.text);
        EXPECT_EQ(Kinds(problems), c.kinds) << Visible(c.text);
        EXPECT_EQ(base, c.base) << Visible(c.text);
    }
}

TEST(ReleaseFolders, NamesAndAddresses) {
    std::uint64_t release = 0;
    EXPECT_EQ(ReleaseFolderName(7), "r7");
    EXPECT_TRUE(ParseReleaseFolderName("r12", release));
    EXPECT_EQ(release, 12u);
    // Release numbers start at 1 and have a single spelling, so r0 and the zero-padded r07 are
    // refused. The last name has more digits than 64 bits can hold and must be refused rather than
    // wrap to some other release.
    for (const char* name : {"r", "r0", "r07", "R7", "r7a", "release7", "r99999999999999999999999"})
        EXPECT_FALSE(ParseReleaseFolderName(name, release)) << name;

    // Only the last folder of the address decides, and it needs its closing slash: r3 followed by
    // client/ does not count, nor does r3 at the very end without a slash.
    EXPECT_TRUE(IsReleaseFolderAddress("http://h/client/r3/"));
    EXPECT_TRUE(IsReleaseFolderAddress("http://h/r3/"));
    EXPECT_FALSE(IsReleaseFolderAddress("http://h/client/"));
    EXPECT_FALSE(IsReleaseFolderAddress("http://h/r3/client/"));
    EXPECT_FALSE(IsReleaseFolderAddress("http://h/client/r3"));
    // A host is no folder, whatever its name.
    EXPECT_FALSE(IsReleaseFolderAddress("http://r3/"));

    // What prune and a versioned publication read: the release and the
    // folder that holds it, from the resource information's text.
    std::string parent;
    // This reading is stricter than InspectResourceInfo, which reports a trailing line end but
    // still yields the address; here the same newline makes the text name no release. The parent
    // keeps its closing slash, so parent plus folder name plus a slash gives the address again.
    EXPECT_TRUE(ReleaseNamedByResourceInfo("BASEURL=http://h:8080/client/r12/", parent, release));
    EXPECT_EQ(parent, "http://h:8080/client/");
    EXPECT_EQ(release, 12u);
    for (const char* text : {"http://h/client/r12/", "BASEURL=http://h/client/r12/\n", "BASEURL=http://h/client/",
                             "BASEURL=http://r12/", "a message for the players"})
        EXPECT_FALSE(ReleaseNamedByResourceInfo(text, parent, release)) << Visible(text);
}

// Builds a completed fetch with a single exchange. Whether a length was announced is taken from
// the head by an exact, case-sensitive search, but the number itself comes from the argument, so a
// caller must keep the two in step.
FetchResult Answer(const std::string& head, std::uint64_t announced, std::uint64_t received) {
    FetchResult fetch;
    fetch.outcome = FetchResult::Outcome::kBody;
    fetch.exchanges.push_back({kUrl, head});
    fetch.lengthAnnounced = head.find("Content-Length: ") != std::string::npos;
    fetch.announcedLength = announced;
    fetch.bodyBytes = received;
    return fetch;
}

// One answer, fresh for 31536000 seconds or 365 days, is judged twice with only the boolean
// changed. With true it draws cache-lifetime, with false nothing. Both calls return true, so a
// caching problem does not stop the body from being judged.
TEST(InspectFetch, CachingMattersOnlyForWhatChangesInPlace) {
    const FetchResult kept = Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCache-Control: max-age=31536000, "
                                    "immutable\r\n\r\n", 5, 5);
    Problems fixed, versioned;
    EXPECT_TRUE(InspectFetch(kept, Role::kArchive, true, kNow, fixed));
    EXPECT_TRUE(InspectFetch(kept, Role::kArchive, false, kNow, versioned));
    EXPECT_EQ(Kinds(fixed), std::vector<std::string>{"cache-lifetime"});
    EXPECT_TRUE(versioned.empty());

    // A minute is tolerated, a minute and a second is not.
    for (std::int64_t seconds : {kMaxFreshSeconds, kMaxFreshSeconds + 1}) {
        // The lengths agree at 5 bytes, so the lifetime is the only thing that can add a problem
        // here.
        Problems problems;
        InspectFetch(Answer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nCache-Control: max-age=" +
                                std::to_string(seconds) + "\r\n\r\n", 5, 5),
                     Role::kResourceInfo, true, kNow, problems);
        EXPECT_EQ(problems.size(), seconds > kMaxFreshSeconds ? 1u : 0u) << seconds;
    }
}

// An Age says a cache handed the answer out from its store. Under fields
// that tell every cache to ask the origin each time, only a lifetime of the
// cache's own (a CDN's override) explains it.
TEST(InspectFetch, AnAgeUnderNoCacheIsACacheOverridingTheOrigin) {
    const struct {
        const char* name;
        const char* fields;
        Role role;
        bool changesInPlace;
        std::vector<std::string> kinds;
        const char* says;
    } cases[] = {
        {"a fresh answer", "Cache-Control: no-cache\r\nAge: 0\r\n", Role::kResourceInfo, true, {}, ""},
        {"a stored one", "Cache-Control: no-cache\r\nAge: 7\r\n", Role::kResourceInfo, true, {"cache-override"},
         "previous base address"},
        {"its statement", "Cache-Control: no-cache\r\nAge: 7\r\n", Role::kStatement, true, {"cache-override"},
         "invalid md5"},
        {"a fixed folder's digest text", "Cache-Control: no-cache\r\nAge: 59\r\n", Role::kDigestText, true,
         {"cache-override"}, "invalid md5"},
        {"no-store too", "Cache-Control: no-store\r\nAge: 3\r\n", Role::kArchive, true, {"cache-override"},
         "\"Cache-Control: no-store\""},
        {"an expiry already past", "Expires: 0\r\nAge: 3\r\n", Role::kArchive, true, {"cache-override"},
         "\"Expires: 0\""},
        {"a release folder's file", "Cache-Control: no-cache\r\nAge: 7\r\n", Role::kArchive, false, {}, ""},
        // A lifetime the origin gave a CDN explains the age.
        {"a CDN's own half minute", "Cache-Control: no-cache\r\nCDN-Cache-Control: max-age=30\r\nAge: 7\r\n",
         Role::kResourceInfo, true, {}, ""},
        {"half a minute for all", "Cache-Control: max-age=30\r\nAge: 7\r\n", Role::kResourceInfo, true, {}, ""},
        // Already a problem of its own: one line per resource.
        {"a day", "Cache-Control: max-age=86400\r\nAge: 7\r\n", Role::kResourceInfo, true, {"cache-lifetime"}, ""},
        {"no number", "Cache-Control: no-cache\r\nAge: soon\r\n", Role::kResourceInfo, true, {}, ""},
    };
    for (const auto& c : cases) {
        Problems problems;
        InspectFetch(Answer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n") + c.fields + "\r\n", 5, 5),
                     c.role, c.changesInPlace, kNow, problems);
        EXPECT_EQ(Kinds(problems), c.kinds) << c.name;
        if (!c.kinds.empty() && c.kinds[0] == "cache-override") {
            EXPECT_NE(problems[0].message.find(c.says), std::string::npos) << c.name << ": " << problems[0].message;
            EXPECT_NE(problems[0].message.find("\"Age: "), std::string::npos) << problems[0].message;
        }
    }
}

// nginx answers a host that no server_name names from its default server,
// which is not the kuvaro site on a fresh Debian, and behind a CDN the
// origin sees the CDN's host: the fix names the host the request carried.
TEST(InspectFetch, ANotFoundFromAServerNamesTheHostItWasAskedFor) {
    const struct {
        const char* url;
        const char* head;
        const char* host;
        bool cached;
    } cases[] = {
        {"http://cdn.example.com/client/r3/kuvaro.exe.md5", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "\"Host: cdn.example.com\"", false},
        {"http://cdn.example.com:8080/client/kuvaro.exe.gz",
         "HTTP/1.1 404 Not Found\r\nAge: 35\r\nContent-Length: 0\r\n\r\n", "\"Host: cdn.example.com\"", true},
        {"http://[::1]:8080/1/resinfo-release1.txt", "HTTP/1.1 404 Not Found\r\n\r\n", "\"Host: [::1]:8080\"", false},
    };
    for (const auto& c : cases) {
        FetchResult fetch;
        fetch.outcome = FetchResult::Outcome::kNotFound;
        fetch.exchanges.push_back({c.url, c.head});
        Problems problems;
        EXPECT_FALSE(InspectFetch(fetch, Role::kDigestText, true, kNow, problems));
        ASSERT_EQ(Kinds(problems), std::vector<std::string>{"missing"}) << c.url;
        const Problem& p = problems[0];
        EXPECT_NE(p.fix.find(c.host), std::string::npos) << p.fix;
        for (const char* words : {"server_name", "default_server", "purge", "publish the release again"})
            EXPECT_NE(p.fix.find(words), std::string::npos) << words << ": " << p.fix;
        EXPECT_EQ(p.message.find("from a cache's store") != std::string::npos, c.cached) << p.message;
    }
    // On disk there is no server block: the file is simply not there.
    FetchResult onDisk;
    onDisk.outcome = FetchResult::Outcome::kNotFound;
    onDisk.exchanges.push_back({"http://webroot/client/kuvaro.exe.md5", ""});
    Problems problems;
    InspectFetch(onDisk, Role::kDigestText, true, kNow, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].fix.find("server_name"), std::string::npos) << problems[0].fix;
}

// The false result tells the caller to leave the body alone: its 40 bytes are the encoded form,
// and holding them against the digest rules would only add misleading problems. Hence exactly one
// kind is expected.
TEST(InspectFetch, AnEncodedBodyIsNotJudgedFurther) {
    Problems problems;
    EXPECT_FALSE(InspectFetch(Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nCache-Control: no-cache\r\n\r\n",
                                     0, 40),
                              Role::kDigestText, true, kNow, problems));
    EXPECT_EQ(Kinds(problems), std::vector<std::string>{"content-encoding"});
}

// Launchers in the field predate the decoding of gzip and deflate, so every
// real coding stays a fault; only what the launcher reads as no coding is fine.
TEST(InspectFetch, EveryCodingButIdentityIsAFault) {
    const struct {
        const char* value;
        bool fault;
        const char* says;
    } cases[] = {
        {"gzip", true, "earlier releases"},  {"x-gzip", true, "earlier releases"},
        {"deflate", true, "earlier releases"}, {"br", true, "cannot decode"},
        {"gzip, gzip", true, "cannot decode"}, {"identity", false, ""},
        {"Identity", false, ""},
    };
    for (const auto& c : cases) {
        Problems problems;
        const bool plain = InspectFetch(Answer(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.value +
                                                   "\r\nContent-Length: 40\r\nCache-Control: no-cache\r\n\r\n",
                                               40, 40),
                                        Role::kDigestText, true, kNow, problems);
        // The return value must mirror the fault column: a body counts as plain exactly when its
        // coding is identity, in either case of letters.
        EXPECT_EQ(plain, !c.fault) << c.value;
        // Stops the test on a wrong count, since the message check below reads the first element
        // and an empty list has none.
        ASSERT_EQ(problems.size(), c.fault ? 1u : 0u) << c.value;
        if (c.fault) {
            // Matches only a fragment of the message, enough to tell codings that earlier releases
            // lack from those that cannot be decoded at all, such as br or gzip applied twice.
            EXPECT_NE(problems[0].message.find(c.says), std::string::npos) << problems[0].message;
        }
    }
}

}  // namespace
}  // namespace kuvaro::check
