/*
 * Turns a command line into one check of a server or a web root, a report and an exit code.
 * Arguments are parsed first, then the key and release record are loaded, then the source is
 * opened; a step that cannot go on hands back a Refusal, which ends the run before anything is
 * fetched. RunCheck then judges what the source serves, and findings that need the record or the
 * disk are added to the same report. The exit code is worked out last, from the complete list of
 * problems. The verifier, the routes and the source must live until the check is over, because
 * settings and sources refer to them by pointer or reference.
 */
#include "check/check_command.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "check/checker.h"
#include "check/http_source.h"
#include "check/judgement.h"
#include "check/key_verifier.h"
#include "check/patch_check.h"
#include "check/proxy_settings.h"
#include "check/report.h"
#include "check/webroot_source.h"
#include "common/layout_links.h"
#include "common/command_line.h"
#include "common/leftovers.h"
#include "common/run_lock.h"
#include "common/shown_name.h"
#include "common/release_key.h"
#include "common/release_record.h"
#include "http/url.h"
#include "layout/release_folder.h"

namespace kuvaro::check {
namespace {

constexpr int kMaxTimeoutSeconds = 600;
constexpr char kPlainScheme[] = "http://";
constexpr char kSecureScheme[] = "https://";
// Resources of a web root are found by their path; the host is a stand-in.
constexpr char kWebRootHost[] = "webroot";

// The default timeout, its unit and the exit codes stand here as plain text, so a change to the
// constants does not reach them: both places have to be changed together.
const char kUsage[] =
    "Usage:\n"
    "  kuvaro-publish check http[s]://host[:port] [--json] [--timeout SECONDS]\n"
    "                       [--ca FILE] [--proxy URL]\n"
    "  kuvaro-publish check --webroot DIR [--json]\n"
    "\n"
    "Fetches what a launcher fetches, the way it fetches it (its own request\n"
    "head, HTTP/1.0, its redirect rules): the resource information, then for\n"
    "each program file (the launcher's own, kuvaro-launcher.exe, first, where\n"
    "one is published for launchers that update themselves; its absence is a\n"
    "note, not a problem) its digest text, its signed statement where one is\n"
    "published, and its archive, which is unpacked as it streams in and\n"
    "compared with the digest text. Each problem a launcher would run into is\n"
    "printed on one line beginning with \"PROBLEM\", with its fix: content\n"
    "encoding, chunked transfer, a missing or wrong Content-Length, redirect\n"
    "loops, a digest text or base address not in its exact form, a message for\n"
    "the players not in Shift_JIS, an archive that does not unpack to its\n"
    "digest, and cache headers that let a cache keep the resource information\n"
    "or a file of a fixed base address too long.\n"
    "\n"
    "Where a release is staged ahead of its switch (publish --stage), the\n"
    "staged pointer 1/staged-release1.txt is read after the live release and\n"
    "the folder it names checked the same way, and said to be staged; a\n"
    "pointer to a folder that is not there is a problem.\n"
    "\n"
    "An https:// server is reached over TLS 1.2 or later, its certificate\n"
    "verified against the system's authorities for the host name, as the\n"
    "launcher verifies it against Windows'; a redirect from https:// back to\n"
    "http:// is a problem, as the launcher refuses it.\n"
    "\n"
    "With --webroot, the files are read from a web root on disk instead, so the\n"
    "forms and archives can be checked before the server is involved; what an\n"
    "interrupted publication left there (temporary files, release folders no\n"
    "resource information named, a lock no run holds) is a problem too, which\n"
    "prune mends.\n"
    "\n"
    "Options:\n"
    "  --json              one JSON object instead of text, for monitoring\n"
    "  --timeout SECONDS   wait at most this long for each connect, send and\n"
    "                      receive (default 10, as the launcher)\n"
    "  --key FILE          verify the signed statements with the public keys in\n"
    "                      FILE (one or two, 128 hex digits each, as keygen\n"
    "                      prints them): every file must then have one\n"
    "  --release-record FILE  with --key: the key's FILE.last-release (a copy\n"
    "                      will do; it holds nothing secret); a statement of a\n"
    "                      lower release is a problem: the server serves an\n"
    "                      older publication than the last one signed (a\n"
    "                      release whose run did not complete never went\n"
    "                      live: no statement is held to it)\n"
    "  --ca FILE           trust the authority certificates in FILE (PEM) too,\n"
    "                      for a server whose certificate comes from a private\n"
    "                      authority that the players' Windows trusts\n"
    "  --proxy URL         go through the HTTP proxy at URL (http://host:port)\n"
    "                      for every address; without it, http_proxy and\n"
    "                      https_proxy name the proxy for each scheme, and\n"
    "                      no_proxy the hosts reached straight, as for curl.\n"
    "                      Through a proxy the check asks as a launcher behind\n"
    "                      one asks: the whole address, CONNECT for https://,\n"
    "                      and the texts without a cached copy\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit codes:\n"
    "  0  healthy\n"
    "  1  problems found (a certificate that does not verify is one)\n"
    "  2  bad command line\n"
    "  3  the web root does not exist, or the key or CA file cannot be read\n"
    "  5  the server could not be reached or stopped answering\n"
    "  6  unexpected internal failure: the check did not finish\n";

bool ReadSecondsArgument(const std::string& text, int& seconds) {
    // Three digits at most, tested before the arithmetic, so the sum below stays under 1000 and
    // cannot overflow. "030" reads as 30, while "0", "601", "+5" and "1.5" are refused.
    if (text.empty() || text.size() > 3) return false;
    seconds = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        seconds = seconds * 10 + (c - '0');
    }
    // `seconds` may already have been changed when this is false, so a caller should use it only
    // after true.
    return seconds >= 1 && seconds <= kMaxTimeoutSeconds;
}

// "http://host[:port]" or "https://host[:port]", or either with a final "/":
// the service host the launcher is built for, in the form of its build
// setting (a bare host means plain HTTP there).
std::string ServiceHostOf(const std::string& url, std::string& serviceHost) {
    const std::string plain = kPlainScheme, secure = kSecureScheme;
    std::size_t schemeLength = 0;
    if (url.compare(0, plain.size(), plain) == 0) schemeLength = plain.size();
    else if (url.compare(0, secure.size(), secure) == 0) schemeLength = secure.size();
    else return "the server address must start with http:// or https://";
    std::string host = url.substr(schemeLength);
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (host.empty()) return "the server address names no host";
    if (host.find_first_of("/?# \t\r\n") != std::string::npos)
        return "give the server as http[s]://host[:port] only: the launcher's paths below it are fixed";
    serviceHost = schemeLength == secure.size() ? secure + host : host;
    return {};
}

// On disk, also what an interrupted run left behind, which no fetch can
// see; while a run holds the web root they are its work in progress.
void ReportLeftovers(const std::string& webRoot, CheckReport& report) {
    const std::filesystem::path lock = std::filesystem::path(webRoot) / tools::kWebRootLockName;
    if (tools::LockTaken(lock)) {
        // A lock can be held before its holder's name can be read from it; the empty name is then
        // replaced by a phrase of its own in the note.
        const std::string holder = tools::ShownName(tools::ReadLockHolder(lock));
        report.notes.push_back("a publication or prune is under way (" +
                               (holder.empty() ? std::string("it has not said who it is yet") : holder) +
                               "); the files it is writing are not judged as leftovers");
        return;
    }
    for (const tools::Leftover& leftover : tools::FindLeftovers(webRoot))
        report.problems.push_back(Problem{
            "leftover", leftover.path.string(),
            std::string(tools::LeftoverText(leftover.kind)) + ", " + std::to_string(leftover.bytes) +
                " bytes; nothing names it, so no launcher fetches it",
            "kuvaro-publish prune --webroot " + webRoot + " --keep N removes it, as does the next publication "
            "into its folder"});
}
// A release folder below one published before under the same address: the
// site went back (a restore from a backup), and the next publication must
// go above the count, not into a name caches may hold already.
void ReportFolderBelowCount(const tools::FolderNumbers& numbers, const std::string& where, CheckReport& report) {
    std::string parent;
    std::uint64_t named = 0;
    // No comparison is possible when the base address is not that of a numbered release folder,
    // such as a fixed folder, or when it is empty because the resource information was a message
    // or unusable.
    if (!SplitReleaseAddress(report.baseAddress, parent, named)) return;
    const std::uint64_t highest = numbers.HighestLiveOf(parent);
    // Equal numbers are the normal state, the newest live folder being the one named. With folder
    // 3 named and 5 the highest that went live, the problem is reported and the advice points to 6
    // or above.
    if (highest <= named) return;
    report.problems.push_back(Problem{
        "release-folder-below-count", report.baseAddress,
        "the resource information names " + ReleaseFolderName(named) + ", but release folders under " + parent +
            " went live up to " + ReleaseFolderName(highest) + " (" + where + "): the site is older than its "
            "last publication, as after a restore from a backup, and caches may still hold the newer folders",
        "publish the release again (kuvaro-publish --versioned ...): it goes into " +
            ReleaseFolderName(highest + 1) + " or above, never into a folder name published before"});
}

// A link where the tool's own file or folder belongs: a web server that
// follows links serves what it names, and the tool refuses to publish or
// prune past it.
void ReportLinks(const std::string& webRoot, CheckReport& report) {
    for (const std::filesystem::path& link : tools::FindLayoutLinks(webRoot, std::string()))
        report.problems.push_back(Problem{
            "link", link.string(),
            "a symbolic link where a file or folder of the tool's own belongs; a web server that follows links "
            "serves whatever it names, and kuvaro-publish refuses to publish or prune past it",
            "remove the link (someone who can write the web root planted it; look at what it names), then "
            "publish again"});
}

std::string UncompletedRecordNote(const tools::ReleaseRecord& record) {
    // The web root is mentioned only where the record holds one; the sentence reads on without it.
    return "the release record names release " + std::to_string(record.release) + ", taken by a publication" +
           (record.webRoot.empty() ? std::string() : " into " + record.webRoot) +
           " that did not complete, so it never went live; the record does not say which earlier release did, so "
           "statements are not held to it until a publication completes (release folders below those that went "
           "live still are)";
}

// A staged release took the record's number, and the live release,
// published before it, carries a lower one.
std::string StagedRecordNote(const tools::ReleaseRecord& record) {
    return "the release record names release " + std::to_string(record.release) + ", taken by a release folder "
           "that has not gone live (staged, or withdrawn), so the live release carries a lower number and "
           "statements are not held to the record until a release goes live above it (release folders below "
           "those that went live still are)";
}

#ifndef _WIN32
// The first of the variables that is set and not empty.
std::string EnvironmentValue(const char* name, const char* otherName = nullptr) {
    // The names are tried in the order given, and a variable set to nothing counts as unset: an
    // empty https_proxy falls through to HTTPS_PROXY.
    for (const char* each : {name, otherName}) {
        if (!each) continue;
        const char* value = std::getenv(each);
        if (value && *value) return value;
    }
    return std::string();
}
#endif

// Why a check does not start, and the exit code that says so; code 0 (a
// healthy check's) while it may.
struct Refusal {
    int code = kCheckHealthy;
    std::string message;
    // True means refused, the reverse of the usual success test: `if (const Refusal refusal =
    // ...)` enters its branch when the run has to stop, and a plain `return {}` lets it go on.
    explicit operator bool() const { return code != kCheckHealthy; }
};

// What --key and --release-record give a check: the verifier (none without
// a key), the folders the record counts and a note for a record whose run
// never finished.
struct KeyCheck {
    // Owned here, while the check's settings carry a bare pointer to it, so this struct has to
    // outlive the check.
    std::unique_ptr<StatementVerifier> verifier;
    tools::FolderNumbers recordedFolders;
    std::string recordNote;
};

// Reads the release record into `key`, and the lowest release a statement
// may be from: none when the record's last run stopped after taking its
// number.
Refusal ReadRecordInto(const std::string& recordFile, KeyCheck& key, std::uint64_t& lastSigned) {
    tools::ReleaseRecord record;
    std::string problem = tools::ReadReleaseRecordFile(recordFile, record);
    key.recordedFolders = record.folders;
    // The reader can come back without a problem for a file that is not there. Here the file was
    // named on the command line, so its absence refuses the check instead of passing for an empty
    // record.
    if (problem.empty() && !record.exists) problem = "the release record " + recordFile + " does not exist";
    if (!problem.empty()) return {kCheckInput, problem};
    // A run that stopped after taking its number (Ctrl-C, a full
    // disk) put nothing live under it, and the record keeps no
    // earlier number: one or more releases below it may be the live
    // one, so no statement is older than the record says.
    if (record.completed && !record.folders.TakenAboveLive()) lastSigned = record.release;
    else key.recordNote = record.completed ? StagedRecordNote(record) : UncompletedRecordNote(record);
    // A completed record of release 12 with no folder taken above the live ones has set
    // `lastSigned` to 12. Otherwise a note was written and the caller's 0 stands, and no release
    // number is below that.
    return {};
}

Refusal LoadKeyCheck(const CheckArguments& arguments, KeyCheck& key) {
    // With no key the verifier stays null and the check runs without verifying. A release record
    // cannot be lost by this early return, as the parser refuses --release-record without --key.
    if (arguments.keyFile.empty()) return {};
    if (!tools::SigningSupported())
        return {kCheckUsage, "--key needs the native build of kuvaro-publish, which has the signature code"};
    std::ifstream file(arguments.keyFile, std::ios::binary);
    std::string text;
    if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Reading through stream buffer iterators does not touch the stream's own state, so reaching
    // the end is not mistaken for a failure here, while a file that did not open is caught. An
    // empty file passes on to the key parser.
    if (!file) return {kCheckInput, "cannot read the key file " + arguments.keyFile};
    std::vector<PublicKey> keys;
    // A file that was read but holds no usable keys ends with the code for a bad command line,
    // unlike one that could not be opened, which counts as missing input.
    if (std::string problem = ParsePublicKeys(text, keys); !problem.empty())
        return {kCheckUsage, arguments.keyFile + ": " + problem};
    std::uint64_t lastSigned = 0;
    if (!arguments.releaseRecordFile.empty())
        if (const Refusal refusal = ReadRecordInto(arguments.releaseRecordFile, key, lastSigned)) return refusal;
    // Made last because it takes the lowest acceptable release, which is known only after the
    // record was read.
    key.verifier = MakeKeyVerifier(std::move(keys), lastSigned);
    return {};
}

// Where a check reads from, and how its report names that place.
struct CheckedSource {
#ifndef _WIN32
    // Outlives the source that goes by it.
    SettingsRoutes routes;
#endif
    // Members are destroyed in reverse order of declaration, so the source goes before the routes
    // it points to. Keep it declared after them.
    std::unique_ptr<Source> source;
    // Borrowed, never deleted through this pointer; it stays null when a server is checked.
    WebRootSource* webRoot = nullptr;  // source, when it is a web root
    std::string serviceHost;
    std::string target;
};

#ifndef _WIN32
Refusal OpenServer(const CheckArguments& arguments, CheckedSource& checked) {
    HttpSettings http;
    http.serviceHost = arguments.serviceHost;
    http.caFile = arguments.caFile;
    // 0 means --timeout was not given, and the settings then keep their own default.
    if (arguments.timeoutMs > 0) http.timeoutMs = arguments.timeoutMs;
    ProxySettings proxy;
    // The uppercase HTTP_PROXY is not looked at, in line with curl: under CGI a variable of that
    // name can be filled from a request's Proxy header. The other two settings fall back to their
    // uppercase names.
    proxy.httpProxy = EnvironmentValue("http_proxy");
    proxy.httpsProxy = EnvironmentValue("https_proxy", "HTTPS_PROXY");
    proxy.noProxy = EnvironmentValue("no_proxy", "NO_PROXY");
    proxy.forced = arguments.proxy;
    // Read into the caller's struct rather than a local, because the source keeps using the routes
    // after this function has returned.
    if (std::string problem; !checked.routes.Read(proxy, problem)) return {kCheckUsage, problem};
    // This is an address inside `checked`, so the struct must not be moved while its source is in
    // use.
    http.routes = &checked.routes;
    std::unique_ptr<HttpSource> server(new HttpSource(http));
    // Also for an http:// server, which may redirect to https://.
    if (std::string problem = server->LoadTrust(); !problem.empty()) return {kCheckInput, problem};
    // Handed over only after the trust store has loaded, so a refusal above leaves
    // `checked.source` null and the half-prepared server is destroyed here.
    checked.source = std::move(server);
    checked.serviceHost = arguments.serviceHost;
    checked.target = ServiceOrigin(arguments.serviceHost.c_str());
    return {};
}
#endif

Refusal OpenSource(const CheckArguments& arguments, CheckedSource& checked) {
    if (arguments.webRoot.empty()) {
#ifdef _WIN32
        // Windows builds leave out the server code, so this refusal is the answer to each server
        // address there; a web root can still be checked.
        return {kCheckUsage, "checking a server needs the native (Linux) build of kuvaro-publish; this "
                             "Windows build checks a web root on disk (--webroot DIR)"};
#else
        return OpenServer(arguments, checked);
#endif
    }
    // With the error code the test does not throw: a missing path, a plain file and a path that
    // cannot be examined all end in the refusal below.
    std::error_code ec;
    if (!std::filesystem::is_directory(arguments.webRoot, ec))
        return {kCheckInput, "the web root " + arguments.webRoot + " is not a folder"};
    checked.webRoot = new WebRootSource(arguments.webRoot);
    // Ownership passes to the base pointer at once. The typed pointer is kept beside it because
    // the findings made on disk need a WebRootSource, which the general interface does not give
    // them.
    checked.source.reset(checked.webRoot);
    checked.serviceHost = kWebRootHost;
    checked.target = "the web root " + arguments.webRoot;
    return {};
}

// What only a web root on disk shows: its folder count, links, files others
// cannot read, leftovers and patches.
void ReportWebRootFindings(const std::string& webRoot, WebRootSource& source, CheckReport& report) {
    tools::FolderNumbers webRootFolders;
    const std::string countFile = (std::filesystem::path(webRoot) / tools::kFolderNumbersFileName).string();
    // An empty result means the count was read. With any other result the comparison is left out
    // and the remaining findings are still gathered.
    if (tools::ReadFolderNumbersFile(countFile, webRootFolders).empty())
        ReportFolderBelowCount(webRootFolders, countFile, report);
    ReportLinks(webRoot, report);
    for (Problem& problem : source.UnreadableByOthers()) report.problems.push_back(std::move(problem));
    ReportLeftovers(webRoot, report);
    CheckPublishedPatches(webRoot, report);
}

}  // namespace

const char* CheckUsageText() { return kUsage; }

ParsedCheckArguments ParseCheckArguments(const std::vector<std::string>& args) {
    ParsedCheckArguments parsed;
    // The rules below are tied to these fields and the timeout check captures this reference, so
    // `parsed` has to exist before them and stay in place until the arguments are read.
    CheckArguments& out = parsed.arguments;
    // Kept apart from the value so that the option itself can be refused further down when it
    // comes with --webroot.
    bool timeoutGiven = false;
    std::string seconds;
    std::vector<std::string> operands;
    tools::CommandLineRules rules;
    using tools::OptionRule;
    rules.options = {
        OptionRule::Flag("--json", out.json).Repeatable(),
        OptionRule::Value("--webroot", out.webRoot),
        OptionRule::Value("--key", out.keyFile),
        OptionRule::Value("--release-record", out.releaseRecordFile),
        OptionRule::Value("--ca", out.caFile),
        OptionRule::Value("--proxy", out.proxy),
        OptionRule::Value("--timeout", seconds).Given(timeoutGiven).Checked([&out](const std::string& text) {
            int whole = 0;
            if (!ReadSecondsArgument(text, whole))
                return "--timeout takes whole seconds from 1 to " + std::to_string(kMaxTimeoutSeconds);
            // At most 600 * 1000 = 600000, which fits an int.
            out.timeoutMs = whole * 1000;
            // Written as a std::string because the lambda's return type is deduced and both
            // returns must agree; a bare "" here would not compile.
            return std::string();
        }),
    };
    rules.operands = &operands;
    rules.maxOperands = 1;
    const tools::ArgumentFault fault = tools::ReadArguments(args, rules, out.help);
    // Taken over before the faults are looked at, so the parsed arguments can carry an address
    // even when an error is returned with them.
    if (!operands.empty()) out.serverUrl = operands.front();
    // Two kinds of fault get wording of this command's own; the general test after them covers
    // whatever else went wrong, so it has to come last.
    if (fault.kind == tools::ArgumentFault::Kind::kUnknown) {
        parsed.error = "unknown option \"" + fault.argument + "\"";
        return parsed;
    }
    if (fault.kind == tools::ArgumentFault::Kind::kExtraOperand) {
        parsed.error = "give one server address";
        return parsed;
    }
    if (fault) {
        parsed.error = tools::FaultText(fault);
        return parsed;
    }
    // Help is answered before the options are tested against each other, so "--help" alone is not
    // turned down for lacking an address or a web root.
    if (out.help) return parsed;
    if (!out.releaseRecordFile.empty() && out.keyFile.empty()) {
        parsed.error = "--release-record needs --key: only verified statements tell their release";
    } else if (out.serverUrl.empty() == out.webRoot.empty()) {
        // The two emptiness tests agree when both were given and when neither was, so one
        // comparison catches both mistakes. Past this point exactly one of them is set.
        parsed.error = "give either a server address (http[s]://host[:port]) or --webroot DIR";
    } else if (!out.serverUrl.empty()) {
        // This also fills `serviceHost`, which the server source is built from; for a web root it
        // stays empty and OpenSource supplies a host.
        if (std::string problem = ServiceHostOf(out.serverUrl, out.serviceHost); !problem.empty())
            parsed.error = problem;
    } else if (timeoutGiven) {
        // From here on --webroot is the one given. Options that act on a connection are refused
        // rather than ignored, and the first one found is the one reported.
        parsed.error = "--timeout applies to a server, not to --webroot";
    } else if (!out.caFile.empty()) {
        parsed.error = "--ca applies to a server, not to --webroot";
    } else if (!out.proxy.empty()) {
        parsed.error = "--proxy applies to a server, not to --webroot";
    }
    return parsed;
}

int RunCheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedCheckArguments parsed = ParseCheckArguments(args);
    // Looked for apart from the parsing, which may stop before it: a monitor
    // that asked for JSON gets JSON even for a command line it got wrong.
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    // The JSON refusal goes to `out` here, before the general answer below ends the run. A request
    // for help is left out, so that its text is not mixed with JSON.
    if (json && !parsed.arguments.help && !parsed.error.empty()) WriteJsonRefusal(parsed.error, kCheckUsage, out);
    // For faults found after the command line proved usable: the message goes to `err`, with
    // --json an object goes to `out` as well, and the code is returned for the caller to pass on.
    const auto refuse = [&](const Refusal& refusal) {
        err << "kuvaro-publish check: " << refusal.message << "\n";
        if (json) WriteJsonRefusal(refusal.message, refusal.code, out);
        return refusal.code;
    };
    // A value here ends the run with that exit code; without one, the arguments are usable and the
    // setup begins.
    if (const std::optional<int> code = tools::AnswerCommandLine("kuvaro-publish check", parsed.arguments.help,
                                                                 parsed.error, CheckUsageText(), out, err))
        return *code;
    const CheckArguments& arguments = parsed.arguments;
    KeyCheck key;
    if (const Refusal refusal = LoadKeyCheck(arguments, key)) return refuse(refusal);

    CheckSettings settings;
    // Null without --key. The checker takes that as leave to accept missing statements and to mark
    // those it finds as not verified.
    settings.verifier = key.verifier.get();
    // Read once, so all the cache headers of a run are judged against the same moment however long
    // the fetching takes.
    settings.now = static_cast<std::int64_t>(std::time(nullptr));
    CheckedSource checked;
    if (const Refusal refusal = OpenSource(arguments, checked)) return refuse(refusal);
    settings.serviceHost = checked.serviceHost;

    // The source is dereferenced without a test, which holds because OpenSource sets it whenever
    // it does not refuse.
    CheckReport report = RunCheck(*checked.source, settings);
    if (!key.recordNote.empty()) report.notes.push_back(key.recordNote);
    // Has to follow the check, since the base address it compares with the record is found by
    // fetching the resource information.
    if (!arguments.releaseRecordFile.empty())
        ReportFolderBelowCount(key.recordedFolders, arguments.releaseRecordFile, report);
    // The typed pointer is set whenever a web root was named, by the same condition OpenSource
    // branches on. A web root with its own count and a release record can each add a finding about
    // an old folder.
    if (!arguments.webRoot.empty()) ReportWebRootFindings(arguments.webRoot, *checked.webRoot, report);
    int exitCode = report.problems.empty() ? kCheckHealthy : kCheckProblems;
    // A network failure anywhere in the list outranks the other problems, because what could not
    // be fetched was not judged: two faults and one lost connection give 5, not 1. The loop runs
    // after the last finding was added, so nothing is missed.
    for (const Problem& problem : report.problems)
        if (IsNetworkFailure(problem)) exitCode = kCheckNetwork;
    if (arguments.json)
        WriteJsonReport(checked.target, report, exitCode, out);
    else
        WriteTextReport(checked.target, report, out);
    // The JSON report carries this same number, while the text report is written without it.
    return exitCode;
}

}  // namespace kuvaro::check
