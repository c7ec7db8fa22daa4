/*
 * Deletes old release folders from a web root while sparing the one that the resource information
 * names. RunPrune drives it all: it parses the command line, takes the web root's lock, clears
 * temporary files, reads the current release number, lists the folders beside it and sets a staged
 * one aside. PlanPrune then sorts the numbers into newer, kept and removed without touching the
 * disk, and ApplyPrunePlan carries that out. The order matters: the lock comes before any look at
 * the folders, and the current number before any folder is judged. Steps that can fail return an
 * exit code, and the first one that is not kExitOk ends the run, with earlier removals left done.
 */
#include "publish/prune.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/base_address.h"
#include "common/command_line.h"
#include "common/layout_links.h"
#include "common/leftovers.h"
#include "common/no_follow.h"
#include "common/run_lock.h"
#include "common/shown_name.h"
#include "common/staged_pointer.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "layout/staged_release.h"
#include "publish/publisher.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
namespace {

// Upper bound for --keep. ReadCount's limit on the number of digits is tied to this value, so
// raise both together.
constexpr std::uint64_t kMaxKeep = 1000000;

// The 60 shown for --wait and the exit codes are typed out here, not derived: they have to follow
// the default in PruneArguments and the codes RunPrune returns.
const char kUsage[] =
    "Usage:\n"
    "  kuvaro-publish prune --webroot DIR --keep N [--remove-fixed]\n"
    "\n"
    "Removes old release folders of versioned publishing (kuvaro-publish\n"
    "--versioned). The release that the resource information names is never\n"
    "removed; of the releases up to it, the N highest stay (the current one\n"
    "among them). Folders of releases above the current one were left by a\n"
    "publication that did not complete, since none can be under way while\n"
    "prune holds the web root: they are removed, with every temporary file\n"
    "(NAME.tmp-XXXXXXXX) that an interrupted write left anywhere in the web\n"
    "root.\n"
    "\n"
    "Launchers that read the previous resource information a moment ago, and\n"
    "caches that still hold it, go on asking for the previous release for a\n"
    "while: keep at least 2 unless the switch is long past.\n"
    "\n"
    "A release staged ahead of its switch (--stage) is always kept.\n"
    "\n"
    "A release folder is kept or removed whole, with everything it names (the\n"
    "launcher's files, kuvaro-launcher.exe.md5, .gz and .sig, among them).\n"
    "\n"
    "Program files of a fixed publication (kuvaro.exe.md5, .gz, .sig, and the\n"
    "same for gdiplus.dll and kuvaro-launcher.exe) left beside the release\n"
    "folders after a switch to --versioned are reported; --remove-fixed removes\n"
    "them too.\n"
    "\n"
    "Options:\n"
    "  --webroot DIR        the web server's document root\n"
    "  --keep N             releases kept, the current one among them\n"
    "  --remove-fixed       also remove a fixed publication's files beside them\n"
    "  --wait SECONDS       how long to wait for a publication under way (60)\n"
    "  --dry-run            say what would be removed; remove nothing\n"
    "\n"
    "Exit codes:\n"
    "  0  pruned (or nothing to prune)\n"
    "  2  bad command line\n"
    "  3  the web root does not exist, or no resource information that names a\n"
    "     release folder\n"
    "  4  a folder could not be removed\n"
    "  5  a publication holds the web root and did not finish within --wait\n";

// Reads a plain decimal count from 1 to kMaxKeep; signs, spaces and an empty text are refused.
// `value` may already hold a partial or out-of-range number when this returns false, so callers
// must not use it then.
bool ReadCount(const std::string& text, std::uint64_t& value) {
    // Seven digits are just enough for kMaxKeep, and they cap the sum below at 9999999, so the
    // multiplication cannot overflow. Leading zeros count as digits: "0000002" gives 2, "00000002"
    // is refused.
    if (text.empty() || text.size() > 7) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Seven digits can still exceed the limit ("1000001"), and zero would ask to keep nothing, so
    // the range is checked after the digits.
    return value >= 1 && value <= kMaxKeep;
}

// The files a fixed publication at the same address left: nothing names
// them since the resource information names a release folder, but a
// cache or a stray link may still reach them, so they go only on request.
int PruneFixedLayout(const fs::path& parent, bool remove, std::ostream& out, std::ostream& err) {
    std::vector<fs::path> leftovers;
    // The overloads that take an error code do not throw; a file that is not there simply fails
    // the test below and is not listed.
    std::error_code ec;
    std::vector<std::string> programs;
    for (const ProgramFile& file : kProgramFiles) programs.push_back(file.name);
    programs.push_back(kLauncherFileName);
    // Three names are tried for each program: its digest text, its archive and its statement. Any
    // of them may be left without the others, so each is looked for separately.
    for (const std::string& program : programs)
        for (const std::string& name : {DigestName(program), ArchiveName(program), StatementName(program)})
            if (fs::is_regular_file(parent / name, ec)) leftovers.push_back(parent / name);
    for (const fs::path& file : leftovers) {
        // Merely reporting a leftover is not a failure: the loop goes on to the next file and the
        // exit code stays kExitOk.
        if (!remove) {
            out << file.filename().string() << ": left from a fixed publication, unused since the switch to "
                << "release folders (--remove-fixed removes it)\n";
            continue;
        }
        fs::remove(file, ec);
        if (ec) {
            err << "kuvaro-publish prune: cannot remove " << file.string() << ": " << ec.message() << "\n";
            return kExitOutput;
        }
        out << file.filename().string() << ": removed (left from a fixed publication)\n";
    }
    return kExitOk;
}

// Launchers that read the resource information a moment before the switch,
// and caches that still hold it, fetch the release before it for a while.
constexpr auto kRecentSwitch = std::chrono::hours(1);

// Warns when the plan keeps a single release and removes another within an hour of the last write
// to the resource information, whose file time stands for the moment of the switch. With 7
// current, 6 and 5 below it and --keep 1, the warning names 6. It is advice only: the removal goes
// ahead.
void WarnOfARecentSwitch(const fs::path& infoPath, const PrunePlan& plan, std::uint64_t current, std::ostream& err) {
    std::error_code ec;
    const auto switched = fs::last_write_time(infoPath, ec);
    // An unreadable file time gives no warning rather than an error. This test also guarantees
    // that plan.remove has a front element to name further down.
    if (ec || plan.remove.empty() || plan.keep.size() != 1) return;
    const auto age = fs::file_time_type::clock::now() - switched;
    if (age > kRecentSwitch) return;
    // The cast drops the fraction, so 59 and a half minutes show as 59; under one minute, or a
    // file time ahead of the clock, shows as "less than a minute".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(age).count();
    err << "kuvaro-publish prune: warning: the resource information switched to " << ReleaseFolderName(current)
        << " " << (minutes < 1 ? std::string("less than a minute") : std::to_string(minutes) + " minute(s)")
        << " ago; launchers and caches that read it before may still fetch " << ReleaseFolderName(plan.remove.front())
        << ", removed now (keep 2 for the first hour after a switch)\n";
}

// Every temporary file an interrupted write left in the web root. Its name
// before ".tmp-" is anyone's who can write there, so it is shown escaped;
// the other names prune prints are its own or a checked base address's.
int RemoveTemporaryFiles(const fs::path& webRoot, bool dryRun, std::ostream& out, std::ostream& err) {
    for (const tools::Leftover& leftover : tools::FindLeftovers(webRoot)) {
        // Other kinds of leftover are passed over here; release folders are judged by PlanPrune,
        // which knows the current number.
        if (leftover.kind != tools::Leftover::Kind::kTemporaryFile) continue;
        const std::string shown = tools::ShownPath(webRoot, leftover.path);
        // Fresh for each file, so in a dry run, where nothing sets it, the check below finds no
        // error and the line is printed as "would be removed".
        std::error_code ec;
        if (!dryRun) fs::remove(leftover.path, ec);
        if (ec) {
            err << "kuvaro-publish prune: cannot remove " << shown << ": " << ec.message() << "\n";
            return kExitOutput;
        }
        out << shown << (dryRun ? ": would be removed (" : ": removed (")
            << tools::LeftoverText(leftover.kind) << ", "
            << leftover.bytes << " bytes)\n";
    }
    return kExitOk;
}

// Looked at again just before: a link swapped in for the folder, or for
// one above it, since the web root was looked over, is refused rather than
// removed through.
std::string RemoveReleaseFolder(const fs::path& webRoot, const fs::path& folder) {
    // Returns the problem as text, empty on success, and leaves it to the caller to print it and
    // choose the exit code.
    if (std::string problem = tools::RefuseLinkBelow(webRoot, folder); !problem.empty()) return problem;
    std::error_code ec;
    // A failure part way can leave the folder with some of its files gone. Its name still parses
    // as a release, so a later run lists it and plans for it again.
    fs::remove_all(folder, ec);
    return ec ? "cannot remove " + folder.string() + ": " + ec.message() : std::string();
}

// The release folders under `parent`, by their numbers.
int ListReleaseFolders(const fs::path& parent, std::vector<std::uint64_t>& releases, std::ostream& err) {
    std::error_code ec;
    // Stepping with increment(ec) instead of ++ turns a read error into an error code rather than
    // an exception; the loop then stops and the check after it reports the failure, so no plan is
    // made from a partial list.
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        std::uint64_t release = 0;
        // Both tests are needed: a plain file with a release folder's name is not a release, and
        // folders with other names are not prune's to remove.
        if (it->is_directory(ec) && ParseReleaseFolderName(it->path().filename().string(), release))
            releases.push_back(release);
    }
    if (ec) {
        err << "kuvaro-publish prune: cannot list " << parent.string() << ": " << ec.message() << "\n";
        return kExitOutput;
    }
    return kExitOk;
}

// Removes what `plan` removes from `parent` (only says so in a dry run):
// first the folders above the current release, then the old ones past the
// number kept; and tells what it keeps.
int ApplyPrunePlan(const PrunePlan& plan, const PruneArguments& arguments, const fs::path& parent,
                   std::uint64_t current, const fs::path& infoPath, std::ostream& out, std::ostream& err) {
    // A failure in this loop returns before any of the older releases is touched.
    for (std::uint64_t release : plan.newer) {
        const fs::path folder = parent / ReleaseFolderName(release);
        // A dry run leaves the problem empty and takes the same path as a removal that worked, so
        // both report the same folders and differ in wording.
        const std::string problem = arguments.dryRun ? std::string() : RemoveReleaseFolder(arguments.webRoot, folder);
        if (!problem.empty()) {
            err << "kuvaro-publish prune: " << problem << "\n";
            return kExitOutput;
        }
        out << ReleaseFolderName(release) << (arguments.dryRun ? ": would be removed" : ": removed")
            << " (left by a publication that did not complete; no resource "
            << "information ever named it)\n";
    }
    for (std::uint64_t release : plan.keep)
        out << ReleaseFolderName(release) << ": kept" << (release == current ? " (named by the resource information)" : "")
            << "\n";
    // Printed before the older folders go, and in a dry run too, so that the operator can still
    // choose a higher --keep after trying the command.
    WarnOfARecentSwitch(infoPath, plan, current, err);
    for (std::uint64_t release : plan.remove) {
        const fs::path folder = parent / ReleaseFolderName(release);
        const std::string problem = arguments.dryRun ? std::string() : RemoveReleaseFolder(arguments.webRoot, folder);
        if (!problem.empty()) {
            err << "kuvaro-publish prune: " << problem << "\n";
            return kExitOutput;
        }
        out << ReleaseFolderName(release) << (arguments.dryRun ? ": would be removed\n" : ": removed\n");
    }
    return kExitOk;
}

// The staged release waits for its switch, and launchers that fetch ahead
// are taking it now: it is taken out of the plan, whatever its number.
void KeepStagedRelease(const fs::path& webRoot, const std::string& parentAddress,
                       std::vector<std::uint64_t>& releases, std::ostream& out) {
    // Zero stands for no staged release under this address. One whose folder was not listed is
    // ignored as well, so nothing is reported as kept that is not there.
    const std::uint64_t staged = tools::ReadStagedPointer(webRoot).ReleaseUnder(parentAddress);
    if (staged == 0 || std::find(releases.begin(), releases.end(), staged) == releases.end()) return;
    // Once out of the list it takes up none of the --keep places. With 9 staged, 7 current, 6 and
    // 5 below and --keep 2, the plan keeps 7 and 6 and removes 5; left in, 9 would count as newer
    // than the current release and be removed.
    releases.erase(std::remove(releases.begin(), releases.end(), staged), releases.end());
    out << ReleaseFolderName(staged) << ": kept (staged: " << kStagedReleaseName << " names it)\n";
}

}  // namespace

const char* PruneUsageText() { return kUsage; }

// Fills PruneArguments through rules bound to its fields, then checks the values that need more
// than reading. A single error is reported, the first found in the order of the tests, and the
// arguments are usable only when it is empty.
ParsedPruneArguments ParsePruneArguments(const std::vector<std::string>& args) {
    ParsedPruneArguments parsed;
    PruneArguments& out = parsed.arguments;
    // Kept as text first, so that a missing --keep can be told from a malformed one and each gets
    // its own message.
    std::string keep;
    tools::CommandLineRules rules;
    std::string wait;
    rules.options = {tools::OptionRule::Value("--webroot", out.webRoot), tools::OptionRule::Value("--keep", keep),
                     tools::OptionRule::Flag("--remove-fixed", out.removeFixed),
                     tools::OptionRule::Value("--wait", wait), tools::OptionRule::Flag("--dry-run", out.dryRun)};
    if (const tools::ArgumentFault fault = tools::ReadArguments(args, rules, out.help)) {
        parsed.error = tools::FaultText(fault);
        return parsed;
    }
    // Help is answered before the required options are checked, so --help works without --webroot
    // and --keep.
    if (out.help) return parsed;
    if (out.webRoot.empty())
        parsed.error = "--webroot is required";
    else if (keep.empty())
        parsed.error = "--keep is required: how many releases to keep, the current one among them";
    else if (!ReadCount(keep, out.keep))
        parsed.error = "--keep takes a whole number from 1 up";
    else if (!wait.empty() && !tools::ParseWaitSeconds(wait, out.waitSeconds))
        parsed.error = "--wait takes whole seconds from 0 to " + std::to_string(tools::kMaxLockWaitSeconds);
    return parsed;
}

// Walks the releases from the highest down. With 3, 4, 5, 6 and 7 found, 6 current and keep 2: 7
// is newer, 6 and 5 are kept, 4 and 3 are removed. If the current folder itself is missing, the
// highest ones below it fill the places instead.
PrunePlan PlanPrune(std::vector<std::uint64_t> releases, std::uint64_t current, std::uint64_t keep) {
    // Sorting through reverse iterators puts the highest first, which the counting below and the
    // order promised for PrunePlan's lists rely on.
    std::sort(releases.rbegin(), releases.rend());
    // A number given twice would otherwise use up two of the kept places.
    releases.erase(std::unique(releases.begin(), releases.end()), releases.end());
    PrunePlan plan;
    std::uint64_t kept = 0;
    for (std::uint64_t release : releases) {
        if (release > current) {
            plan.newer.push_back(release);
        } else if (release == current || kept < keep) {
            // The current release is kept even with a `keep` of 0, which the command line refuses
            // but a direct caller can pass.
            plan.keep.push_back(release);
            ++kept;
        } else {
            plan.remove.push_back(release);
        }
    }
    return plan;
}

// Everything that can refuse the run as a whole comes before the first release folder is removed.
// Temporary files are cleared earlier, so they may be gone even when the run then ends with
// kExitInput.
int RunPrune(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedPruneArguments parsed = ParsePruneArguments(args);
    if (const std::optional<int> code = tools::AnswerCommandLine("kuvaro-publish prune", parsed.arguments.help,
                                                                 parsed.error, PruneUsageText(), out, err))
        return *code;
    const PruneArguments& arguments = parsed.arguments;
    std::error_code ec;
    // Checked before the lock, whose file lies inside the web root.
    if (!fs::is_directory(arguments.webRoot, ec)) {
        err << "kuvaro-publish prune: the web root " << arguments.webRoot << " does not exist; nothing removed\n";
        return kExitInput;
    }
    // Held to the end: a publication must not name a folder this removes,
    // and what lies above the current release is known to be nobody's work.
    tools::RunLock lock;
    tools::LockWait wait;
    wait.budgetMs = static_cast<int>(arguments.waitSeconds) * 1000;
    if (arguments.dryRun) out << "dry run: nothing is removed\n";
    // A dry run takes no lock, since that would write a file into the web root. It may therefore
    // see a publication under way, and list that one's new folder as left over.
    if (std::string problem = arguments.dryRun ? std::string() : lock.Acquire(fs::path(arguments.webRoot) / tools::kWebRootLockName,
                                           tools::DescribeThisRun("kuvaro-publish prune"), wait);
        !problem.empty()) {
        err << "kuvaro-publish prune: " << problem << "\n";
        // A lock still held by another run after the wait is told apart from one that could not be
        // taken for some other reason.
        return lock.busy() ? kExitBusy : kExitOutput;
    }
    // Nothing is listed or removed through a link planted in the web root.
    if (std::string problem = tools::RefuseLayoutLinks(arguments.webRoot, std::string()); !problem.empty()) {
        err << "kuvaro-publish prune: " << problem << "\n";
        return kExitOutput;
    }
    if (int code = RemoveTemporaryFiles(arguments.webRoot, arguments.dryRun, out, err); code != kExitOk) return code;
    const fs::path infoPath = fs::path(arguments.webRoot) / kResourceInfoFolder / kResourceInfoName;
    // Binary mode hands over the bytes as they are on disk, without line-end conversion on
    // Windows.
    std::ifstream in(infoPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string parentAddress;
    std::uint64_t current = 0;
    // Reading through stream buffer iterators leaves the stream's state alone, so `!in` here means
    // that the file could not be opened. The run must stop when no release is named: with
    // `current` left at 0, PlanPrune would take every folder for a newer one and they would all be
    // removed.
    if (!in || !ReleaseNamedByResourceInfo(text, parentAddress, current) ||
        !tools::CheckBaseAddress(parentAddress).empty()) {
        err << "kuvaro-publish prune: " << infoPath.string()
            << " names no release folder (publish with --versioned first); no release folder removed\n";
        return kExitInput;
    }
    fs::path parent(arguments.webRoot);
    // This path is built from text found in the resource information, and folders are deleted
    // under it, which is why the address had to pass CheckBaseAddress first.
    for (const std::string& segment : tools::BasePathSegments(parentAddress)) parent /= segment;

    std::vector<std::uint64_t> releases;
    if (int code = ListReleaseFolders(parent, releases, err); code != kExitOk) return code;

    // Has to come before PlanPrune, which knows nothing of staging and judges by number alone.
    KeepStagedRelease(arguments.webRoot, parentAddress, releases, out);
    const PrunePlan plan = PlanPrune(releases, current, arguments.keep);
    if (int code = ApplyPrunePlan(plan, arguments, parent, current, infoPath, out, err); code != kExitOk) return code;
    // Reached only once the release folders are dealt with. In a dry run the fixed files are
    // reported and left in place, even with --remove-fixed.
    return PruneFixedLayout(parent, arguments.removeFixed && !arguments.dryRun, out, err);
}

}  // namespace kuvaro::publish
