#include "publish/publisher.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/base_address.h"
#include "common/command_line.h"
#include "common/key_file.h"
#include "common/leftovers.h"
#include "common/players_message.h"
#include "common/program_file.h"
#include "common/release_key.h"
#include "common/release_record.h"
#include "common/run_lock.h"
#include "common/sha256_stream.h"
#include "common/shown_name.h"
#include "common/staged_pointer.h"
#include "common/stop_point.h"
#include "common/version_resource.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "http/url.h"
#include "publish/arguments.h"
#include "publish/gzip_archive.h"
#include "publish/launcher_file.h"
#include "publish/live_release.h"
#include "publish/patches.h"
#include "publish/release_plan.h"
#include "publish/staging.h"
#include "publish/statement_files.h"
#include "publish/statements.h"
#include "publish/web_root_files.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using namespace kuvaro::tools;
namespace {

// What a publication holds from its first look at the web root to its
// end: the web root, and under a key the key's record.
struct RunLocks {
    RunLock webRoot;
    RunLock key;
};

LockWait WaitOf(const PublishArguments& arguments) {
    LockWait wait;
    wait.budgetMs = static_cast<int>(arguments.waitSeconds) * 1000;
    return wait;
}

fs::path ResourceInfoStatementPath(const fs::path& webRoot) {
    return webRoot / kResourceInfoFolder / StatementName(kResourceInfoName);
}

Failure PublishResourceInfo(const fs::path& webRoot, const std::string& text, const Signing& signing,
                            std::ostream& out) {
    const fs::path folder = webRoot / kResourceInfoFolder;
    if (Failure failure = EnsureFolder(folder, signing.dryRun)) return failure;
    const fs::path target = folder / kResourceInfoName;
    // The statement first: a launcher that reads the old text with the new
    // statement refuses that attempt and retries; the other way round it
    // would act on a text whose statement is not there yet.
    if (signing.key) {
        Sha256 sha256{};
        if (!Sha256OfBytes(text, sha256)) return Fail(kExitInternal, "SHA-256 of the resource information failed");
        if (Failure failure =
                PublishStatement(signing, ResourceInfoStatementPath(webRoot), ResourceInfoPath(), text.size(), sha256))
            return failure;
    }
    bool changed = false;
    if (Failure failure = PublishSmallFile(target, text, changed, signing.dryRun)) return failure;
    out << "resource information: " << (!changed ? "unchanged" : signing.dryRun ? "would be written" : "written")
        << " (" << target.string() << ")" << (signing.key && signing.dryRun ? ", signed" : "") << "\n";
    return {};
}

// One program file: archive first, then its statement, digest text last. A
// launcher that reads the new digest text then always finds the new archive
// and statement; one that read the old digest text a moment before can
// still fetch the new archive, which the protocol cannot prevent (publishing
// a new release under a new base path does). Under a key, an unchanged file
// is signed again with the new release.
Failure PublishProgramFile(const fs::path& source, const fs::path& folder, const std::string& name,
                           const Signing& signing, std::ostream& out) {
    ContentDigests summary;
    if (std::string problem = SummarizeFile(source, summary); !problem.empty()) return Fail(kExitInput, problem);

    const fs::path digestPath = folder / DigestName(name);
    const fs::path archivePath = folder / ArchiveName(name);
    const fs::path statementPath = folder / StatementName(name);
    std::string publishedDigest;
    if (ReadSmallFile(digestPath, publishedDigest) && publishedDigest == summary.md5Text &&
        ArchiveHolds(archivePath, summary)) {
        if (signing.key) {
            if (Failure failure = PublishArchiveStatement(signing, archivePath, statementPath, name, summary))
                return failure;
        }
        if (Failure failure = KeepReadable(archivePath, signing.dryRun)) return failure;
        if (Failure failure = KeepReadable(digestPath, signing.dryRun)) return failure;
        out << name << ": unchanged, digest " << summary.md5Text
            << (signing.key && signing.dryRun ? ", would be signed again" : "") << "\n";
        return {};
    }
    if (signing.dryRun) {
        out << name << ": would be written, digest " << summary.md5Text << ", " << summary.size << " bytes"
            << (signing.key ? ", signed" : "") << " (" << archivePath.string() << ")\n";
        return {};
    }

    AtomicFileWriter archive(archivePath);
    if (!archive.ok()) return Fail(kExitOutput, archive.error());
    archive.SetPermissions(kPublishedFile);
    bool sourceFailed = false;
    // The digest published is the one of the bytes actually compressed, so
    // the pair stays consistent even if the source changes meanwhile.
    if (std::string problem = WriteGzipArchive(source, archive, summary, sourceFailed); !problem.empty())
        return Fail(sourceFailed ? kExitInput : kExitOutput, problem);
    if (!archive.Commit()) return Fail(kExitOutput, archive.error());
    if (signing.key) {
        if (Failure failure = PublishArchiveStatement(signing, archivePath, statementPath, name, summary))
            return failure;
    }

    bool changed = false;
    if (Failure failure = PublishSmallFile(digestPath, summary.md5Text, changed, false)) return failure;

    std::error_code ec;
    const auto archiveBytes = fs::file_size(archivePath, ec);
    out << name << ": digest " << summary.md5Text << ", " << summary.size << " bytes compressed to "
        << (ec ? 0 : archiveBytes) << " (" << archivePath.string() << ")\n";
    return {};
}

// A release folder made by this run, which no resource information names
// yet: removed again unless the publication gets as far as naming it.
class NewReleaseFolder {
public:
    NewReleaseFolder() = default;
    ~NewReleaseFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    NewReleaseFolder(const NewReleaseFolder&) = delete;
    NewReleaseFolder& operator=(const NewReleaseFolder&) = delete;

    // False when the folder exists already: another publication may be under way.
    bool Create(const fs::path& path, bool dryRun, std::string& error) {
        std::error_code ec;
        if (dryRun) return true;
        if (!fs::create_directory(path, ec)) {
            error = "cannot create the release folder " + path.string() + ": " +
                    (ec ? ec.message() : std::string("it exists already"));
            return false;
        }
        path_ = path;
        if (Failure failure = MakeFolderReadable(path)) {
            error = failure.message;
            return false;
        }
        return true;
    }
    void Keep() { path_.clear(); }

private:
    fs::path path_;
};

// The highest release folder directly in `folder`; 0 when there is none.
std::uint64_t HighestRelease(const fs::path& folder) {
    std::uint64_t highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::uint64_t release = 0;
        if (ParseReleaseFolderName(it->path().filename().string(), release)) highest = std::max(highest, release);
    }
    return highest;
}

// True when `release` holds exactly the program files of the source, so a
// new release would only repeat it.
// Without --launcher, whatever launcher the release holds is what a new one
// would carry over, so it does not count.
bool ReleaseHolds(const fs::path& release, const fs::path& sourceFolder, const std::vector<std::string>& present,
                  const PublishArguments& arguments) {
    std::string published;
    if (arguments.noLauncher && ReadSmallFile(release / DigestName(kLauncherFileName), published)) return false;
    if (!arguments.launcherFile.empty()) {
        ContentDigests summary;
        if (!SummarizeFile(arguments.launcherFile, summary).empty() ||
            !ReadSmallFile(release / DigestName(kLauncherFileName), published) || published != summary.md5Text ||
            !ArchiveHolds(release / ArchiveName(kLauncherFileName), summary))
            return false;
    }
    for (const ProgramFile& file : kProgramFiles) {
        const bool inSource = std::find(present.begin(), present.end(), file.name) != present.end();
        const bool inRelease = ReadSmallFile(release / DigestName(file.name), published);
        if (inSource != inRelease) return false;
        if (!inSource) continue;
        ContentDigests summary;
        if (!SummarizeFile(sourceFolder / file.name, summary).empty() || published != summary.md5Text ||
            !ArchiveHolds(release / ArchiveName(file.name), summary))
            return false;
    }
    return true;
}

// True when `path` lies in `folder` or below it, by their absolute forms.
bool Inside(const std::string& path, const std::string& folder) {
    const fs::path file = fs::path(RecordedWebRoot(path));
    const fs::path root = fs::path(RecordedWebRoot(folder));
    auto fileAt = file.begin();
    for (auto rootAt = root.begin(); rootAt != root.end(); ++rootAt, ++fileAt) {
        if (rootAt->empty()) continue;  // a trailing separator
        if (fileAt == file.end() || *fileAt != *rootAt) return false;
    }
    return true;
}

// One publication or prune per web root at a time, from before it reads
// what is published to its end. The web root is made here if it is new, so
// that two first publications into it are one after the other too. No
// link where the layout's files and folders belong gets as far as being read.
Failure LockWebRoot(const PublishArguments& arguments, RunLocks& locks) {
    if (!arguments.signKeyFile.empty() && !SigningSupported()) return Fail(kExitUsage, SigningUnsupportedText());
    // A dry run writes nothing, a lock file included; it reads what is there.
    if (arguments.dryRun) return RefuseLinksInWebRoot(arguments.webRoot, arguments.baseAddress);
    if (Failure failure = EnsureFolder(arguments.webRoot)) return failure;
    if (std::string problem = locks.webRoot.Acquire(fs::path(arguments.webRoot) / kWebRootLockName,
                                                    DescribeThisRun("kuvaro-publish publishing"), WaitOf(arguments));
        !problem.empty())
        return Fail(locks.webRoot.busy() ? kExitBusy : kExitOutput, problem);
    return RefuseLinksInWebRoot(arguments.webRoot, arguments.baseAddress);
}

// What an interrupted run of the same kind left where this one writes: the
// temporary files in `folders`, and with `releasesIn` the release folders
// there that no resource information ever named. Only runs under the web
// root's lock, so none of it is another run's work.
Failure RemoveOwnLeftovers(const fs::path& webRoot, const std::vector<fs::path>& folders, const fs::path& releasesIn,
                           bool dryRun, std::ostream& out) {
    auto among = [&](const fs::path& folder) {
        for (const fs::path& candidate : folders)
            if (candidate.lexically_normal() == folder.lexically_normal()) return true;
        return false;
    };
    for (const Leftover& leftover : FindLeftovers(webRoot)) {
        const fs::path where = leftover.path.parent_path();
        const bool ours = (leftover.kind == Leftover::Kind::kTemporaryFile && among(where)) ||
                          (leftover.kind == Leftover::Kind::kUnnamedRelease && !releasesIn.empty() &&
                           where.lexically_normal() == releasesIn.lexically_normal());
        if (!ours) continue;
        if (dryRun) {
            out << "would remove " << ShownPath(webRoot, leftover.path) << " (" << LeftoverText(leftover.kind) << ")\n";
            continue;
        }
        std::error_code ec;
        fs::remove_all(leftover.path, ec);
        if (ec) return Fail(kExitOutput, "cannot remove " + ShownPath(webRoot, leftover.path) + ": " + ec.message());
        out << "removed " << ShownPath(webRoot, leftover.path) << " (" << LeftoverText(leftover.kind) << ")\n";
    }
    return {};
}

// Where the statements of the resource information and of every program
// file that `release` publishes (it has a digest text) lie.
std::vector<fs::path> StatementsIn(const fs::path& webRoot, const fs::path& release) {
    std::vector<fs::path> statements{ResourceInfoStatementPath(webRoot)};
    std::error_code ec;
    for (fs::directory_iterator it(release, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string suffix = DigestName("");
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            statements.push_back(release / StatementName(name.substr(0, name.size() - suffix.size())));
    }
    return statements;
}

// True when the statements of a release, and of the resource information
// that names it, are what this publication would sign: under a key, sound
// and by that key, for every program file in it; without one, always.
bool SignedAsWanted(const fs::path& webRoot, const fs::path& release, const Signing& signing) {
    if (!signing.key) return true;
    const std::vector<fs::path> statements = StatementsIn(webRoot, release);
    const PublishedStatements published = ReadPublishedStatements(statements);
    if (!published.unsound.empty() || published.sound.size() != statements.size()) return false;
    for (const Statement& statement : published.sound)
        if (statement.key != signing.key->publicKey()) return false;
    return true;
}

// What the operator is told of the release folders after a restore: the
// new one goes above every folder published before, whatever is present.
std::string FolderCountText(const PublishArguments& arguments, const ReleaseRecord& record) {
    const std::uint64_t highest = record.folders.HighestOf(arguments.baseAddress);
    if (!arguments.versioned || highest == 0) return {};
    return "; release folders under " + arguments.baseAddress + " were published up to " +
           ReleaseFolderName(highest) + ", so the new release goes into " + ReleaseFolderName(highest + 1) +
           " or above, never a folder name caches may hold already";
}

std::string ResumedText(std::uint64_t recorded) {
    return "the publication of release " + std::to_string(recorded) + " into this web root did not complete; "
           "going on with release " + std::to_string(recorded + 1);
}

std::string ResumedAfterStageText(std::uint64_t recorded) {
    return "release " + std::to_string(recorded) + " went to a release folder of this web root that never went "
           "live (staged and withdrawn); going on with release " + std::to_string(recorded + 1);
}

// The key to sign with, loaded from the key file and refused where the web
// server could hand it out.
Failure LoadSigningKey(const PublishArguments& arguments, ReleaseKey& key, std::ostream& err) {
    if (!SigningSupported()) return Fail(kExitUsage, SigningUnsupportedText());
    if (std::string problem = key.Load(arguments.signKeyFile); !problem.empty()) return Fail(kExitInput, problem);
    // Whoever can read the web root could sign releases with it.
    if (Inside(arguments.signKeyFile, arguments.webRoot))
        return Fail(kExitUsage, "the key file " + arguments.signKeyFile + " lies inside the web root " +
                                    arguments.webRoot + ", where the web server may hand it to anyone who asks; "
                                    "move it (and its .last-release) off the web server");
    if (ReadableByOthers(arguments.signKeyFile))
        err << "kuvaro-publish: warning: others can read the key file " << arguments.signKeyFile
            << "; it should be readable by its owner only (chmod 600)\n";
    return {};
}

// The keys this publication's statements vouch for: its own, and during a
// rotation the operator asked for, those the live statements carry.
Failure ChooseVouchingKeys(const PublishArguments& arguments, const ReleaseKey& key,
                           const std::vector<fs::path>& live, Signing& signing, std::ostream& err) {
    std::string others;
    signing.vouchingKeys = {key.publicKey()};
    for (const PublicKey& carried : KeysOfPublishedStatements(ReadPublishedStatements(live))) {
        if (carried == key.publicKey()) continue;
        others += (others.empty() ? "" : ", ") + ToHex(carried.data(), carried.size());
        // Only the keys that launchers already carry, and only during a
        // rotation that the operator asked for.
        if (arguments.rotateKey) signing.vouchingKeys.push_back(carried);
    }
    if (!others.empty() && !arguments.rotateKey)
        return Fail(kExitUsage, "the web root's statements are signed with key " + others +
                                    ", which the launchers out there carry, and this key is " +
                                    ToHex(key.publicKey().data(), key.publicKey().size()) +
                                    ": they would refuse everything published now; sign with the key they carry, or "
                                    "give --rotate-key once launchers carrying both keys are out");
    if (!others.empty())
        err << "kuvaro-publish: note: rotating from key " << others << " to this key; launchers that carry only "
            << "the old key refuse this publication\n";
    return {};
}

// The release number to sign as, into `next`: the one the operator names,
// or on from the web root's statements and the key's record of them.
Failure ChooseRelease(const PublishArguments& arguments, const ReleaseKey& key, const PublishedStatements& published,
                      const ReleaseRecord& record, std::uint64_t& next, std::ostream& err) {
    const std::uint64_t recorded = record.release;
    const bool recordExists = record.exists;
    const std::string here = RecordedWebRoot(arguments.webRoot);
    // During a rotation launchers carry the old key too, and keep its
    // releases as their floor, so the new key counts on from above them.
    const std::uint64_t previous = HighestPublishedRelease(published, key.publicKey(), arguments.rotateKey);
    if (arguments.release != 0 && arguments.release <= previous)
        return Fail(kExitUsage, "--release " + std::to_string(arguments.release) +
                                    " is not higher than the release already published, " + std::to_string(previous));
    // Counting on from a web root that is behind the key would sign numbers
    // the key has signed before, for other files: only a number the
    // operator names is taken then.
    // A run into this same web root that stopped half way (interrupted, a
    // full disk, a refusal) spent its number on nothing that lasted, or on
    // files the next run replaces: going on above it is what the operator
    // would type anyway.
    // So did a staged release withdrawn since: its statements went with it.
    const bool withdrawn = record.completed && record.folders.TakenAboveLive();
    const bool resumed = arguments.release == 0 && previous + 1 <= recorded && (!record.completed || withdrawn) &&
                         record.webRoot == here;
    if (resumed)
        err << "kuvaro-publish: note: " << (withdrawn ? ResumedAfterStageText(recorded) : ResumedText(recorded))
            << "\n";
    if (arguments.release == 0 && previous + 1 <= recorded && !resumed)
        return Fail(kExitUsage, "this key last signed release " + std::to_string(recorded) + " (" +
                                    ReleaseRecordPath(arguments.signKeyFile) + ")" +
                                    (record.webRoot.empty() || record.webRoot == here
                                         ? std::string()
                                         : " for the web root " + record.webRoot) +
                                    ", but the web root's statements go up to " + std::to_string(previous) +
                                    " only: is this the web root you published to? To go on from here, give "
                                    "--release " + std::to_string(recorded + 1) + " or higher" +
                                    FolderCountText(arguments, record));
    // A web root ahead of the key's own count was signed by a copy of the
    // key that kept no count here, or the count was put back: either way
    // the numbers between are not known to be unused.
    const std::uint64_t signedByThisKey = HighestPublishedRelease(published, key.publicKey(), false);
    if (arguments.release == 0 && recordExists && signedByThisKey > recorded)
        return Fail(kExitUsage, "the web root's statements signed with this key go up to release " +
                                    std::to_string(signedByThisKey) + ", but the key's record (" +
                                    ReleaseRecordPath(arguments.signKeyFile) + ") says it last signed " +
                                    std::to_string(recorded) + ": was the key used from another copy, or the "
                                    "record restored from a backup? Once you know which releases it signed, give "
                                    "--release N above all of them");
    next = arguments.release != 0 ? arguments.release : resumed ? recorded + 1 : previous + 1;
    if (next > HighestSignableRelease())
        return Fail(kExitUsage, "release " + std::to_string(next) + " is beyond " +
                                    std::to_string(HighestSignableRelease()) + ", the highest release launchers "
                                    "accept: every signing launcher would refuse it; nothing is signed");
    return {};
}

// Decides before anything is written: with a key, which release this is;
// without one, whether leaving statements behind unrenewed was asked for.
// `statements` are the paths where this publication would write them.
Failure PrepareSigning(const PublishArguments& arguments, const std::vector<fs::path>& statements,
                       const std::vector<fs::path>& live, ReleaseKey& key, RunLocks& locks, Signing& signing,
                       std::ostream& out, std::ostream& err) {
    if (arguments.signKeyFile.empty()) {
        if (!arguments.unsignedWanted && AnyStatementExists(statements))
            return Fail(kExitUsage,
                        "the web root holds signed statements, and launchers built with a release key refuse "
                        "anything published without one; sign with --sign-key, or give --unsigned to publish "
                        "unsigned all the same");
        return {};
    }
    if (Failure failure = LoadSigningKey(arguments, key, err)) return failure;
    // Launchers carry the keys the web root's statements are signed with; a
    // publication under any other key locks every one of them out.
    const PublishedStatements published = ReadPublishedStatements(statements);
    for (const fs::path& unsound : published.unsound)
        err << "kuvaro-publish: warning: " << unsound.string() << " is not a statement signed by the key it names; "
            << "it is not counted, and this publication replaces it\n";
    if (Failure failure = ChooseVouchingKeys(arguments, key, live, signing, err)) return failure;
    // Held to the end of the run: a publication into another web root with
    // the same key must not read the count before this one has moved it.
    if (std::string problem = arguments.dryRun ? std::string()
                              : locks.key.Acquire(arguments.signKeyFile + kKeyLockSuffix,
                                                DescribeThisRun("kuvaro-publish signing into " + arguments.webRoot),
                                                WaitOf(arguments));
        !problem.empty())
        return Fail(locks.key.busy() ? kExitBusy : kExitOutput, problem);
    ReleaseRecord record;
    if (std::string problem = ReadReleaseRecord(arguments.signKeyFile, record); !problem.empty())
        return Fail(kExitInput, problem);
    std::uint64_t next = 0;
    if (Failure failure = ChooseRelease(arguments, key, published, record, next, err)) return failure;
    signing.key = &key;
    signing.release = next;
    signing.keyFile = arguments.signKeyFile;
    signing.record = record;
    signing.webRoot = RecordedWebRoot(arguments.webRoot);
    out << (arguments.dryRun ? "would sign as release " : "signing as release ") << signing.release << " with key "
        << ToHex(key.publicKey().data(), key.publicKey().size()) << "\n";
    return {};
}

// Records the release beside the key, once the publication is sure to write
// statements and before it writes the first: a publication that then fails
// leaves a gap in the numbers, never a number signed twice.
// The record says "completed no" until CompleteRecord, so that the next run
// can tell a publication that stopped half way here from another web root.
Failure RecordRelease(Signing& signing, std::ostream& err) {
    if (!signing.key || signing.dryRun) return {};
    if (!signing.record.exists)
        err << "kuvaro-publish: note: no release record beside the key; starting one at "
            << ReleaseRecordPath(signing.keyFile) << "\n";
    const bool newFolder = signing.folder > signing.record.folders.HighestOf(signing.folderAddress);
    if (signing.release <= signing.record.release && signing.record.exists && !newFolder) return {};
    ReleaseRecord record;
    record.release = std::max(signing.release, signing.record.release);
    record.webRoot = signing.webRoot;
    record.completed = false;
    record.folders = signing.record.folders;
    if (signing.folder != 0) record.folders.Raise(signing.folderAddress, signing.folder);
    if (std::string problem = WriteReleaseRecord(signing.keyFile, record); !problem.empty())
        return Fail(kExitOutput, "cannot record the release beside the key: " + problem);
    signing.recordWritten = true;
    return {};
}

// The publication is live: its number is spent for good on this web root.
// A record left "completed no" only makes the next run here go on above
// it, which the statements now published make it do anyway, so a failure
// here is a warning.
void CompleteRecord(const Signing& signing, std::ostream& err) {
    if (!signing.key || !signing.recordWritten || signing.dryRun) return;
    ReleaseRecord record;
    record.release = std::max(signing.release, signing.record.release);
    record.webRoot = signing.webRoot;
    record.completed = true;
    record.folders = signing.record.folders;
    if (signing.folder != 0 && signing.staged) record.folders.Raise(signing.folderAddress, signing.folder);
    if (signing.folder != 0 && !signing.staged) record.folders.RaiseLive(signing.folderAddress, signing.folder);
    if (std::string problem = WriteReleaseRecord(signing.keyFile, record); !problem.empty())
        err << "kuvaro-publish: warning: published, but the key's record still says the run did not complete: "
            << problem << "\n";
}

// "host:port" of an address, the port always given and the host in lower
// case (host names are compared without case), so that "http://h/",
// "http://H/" and "http://h:80/" are one origin; "" when it does not parse.
std::string OriginOf(const std::string& address) {
    UrlParts parts;
    if (!SplitUrl(address.c_str(), parts)) return {};
    std::string host = parts.host;
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(parts.secure ? "https://" : "http://") + host + ":" + std::to_string(parts.port);
}

// The path of an address; "" when it does not parse.
std::string PathOf(const std::string& address) {
    UrlParts parts;
    return SplitUrl(address.c_str(), parts) ? parts.path : std::string();
}

// The folder a live base address publishes in: the folder above its
// release folder where it names one, otherwise its own.
std::string LiveFolderAddress(const std::string& live) {
    std::string parent;
    std::uint64_t release = 0;
    return SplitReleaseAddress(live, parent, release) ? parent : live;
}

// A base address on another host or port sends every launcher there at
// once; a typing slip would send them to a dead host, so it takes saying.
Failure CheckHostMove(const PublishArguments& arguments, const LiveRelease& players) {
    if (arguments.moveHost || players.address.empty()) return {};
    const std::string& live = players.address;
    const std::string liveOrigin = OriginOf(live);
    const std::string newOrigin = OriginOf(arguments.baseAddress);
    if (liveOrigin.empty()) return {};
    if (liveOrigin != newOrigin)
        return Fail(kExitUsage, "the base address live now is " + live + " (" + liveOrigin + "), and this "
                                "publication would send every launcher to " + newOrigin + " instead; if the files "
                                "are served there, give --move-host");
    // Another folder on the same host: a typing slip there starts the
    // release numbers again, with no patches from what players have.
    const std::string liveFolder = PathOf(LiveFolderAddress(live));
    const std::string newFolder = PathOf(arguments.baseAddress);
    if (arguments.movePath || liveFolder == newFolder) return {};
    return Fail(kExitUsage, "the base address live now is " + live + " (in the folder " + liveFolder + "), and "
                            "this publication would send every launcher to the folder " + newFolder + " instead, "
                            "with releases numbered from there on; if that is meant, give --move-path");
}

// What a release publication found checked in its command line and source
// folder, and read of the web root under its lock.
struct ReleaseInputs {
    fs::path folder;                  // the base address's folder in the web root
    fs::path sourceFolder;
    std::vector<std::string> present;  // the program files of the source, in publishing order
    LiveRelease live;                 // what players are sent to now
    std::uint64_t highestFolder = 0;  // the highest release folder before leftovers were removed
    fs::path folderNumbersPath;       // the web root's count of release folder names
    FolderNumbers folderNumbers;
    StagedPointer staged;             // what the staged pointer names
};

// The launcher program given is the game client byte for byte: every
// launcher that updates itself would become the game.
Failure RefuseClientAsLauncher(const PublishArguments& arguments, const fs::path& sourceFolder) {
    std::error_code ec;
    if (arguments.launcherFile.empty() || !fs::is_regular_file(sourceFolder / kClientFileName, ec) ||
        fs::file_size(arguments.launcherFile, ec) != fs::file_size(sourceFolder / kClientFileName, ec))
        return {};
    ContentDigests launcherSummary, clientSummary;
    if (SummarizeFile(arguments.launcherFile, launcherSummary).empty() &&
        SummarizeFile(sourceFolder / kClientFileName, clientSummary).empty() &&
        launcherSummary.md5Text == clientSummary.md5Text)
        return Fail(kExitInput, "the launcher program " + arguments.launcherFile + " is the game client " +
                                    (sourceFolder / kClientFileName).string() + " byte for byte: every "
                                    "launcher that updates itself would replace itself with the game; give the "
                                    "built " + kLauncherFileName);
    return {};
}

// The program files of the source folder, each a Windows program and the
// client not the launcher; `present` gets those there.
Failure CheckProgramFiles(const fs::path& sourceFolder, std::vector<std::string>& present, std::ostream& out) {
    std::error_code ec;
    for (const ProgramFile& file : kProgramFiles) {
        const fs::path path = sourceFolder / file.name;
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_regular_file(status)) {
            if (std::string fault = ProgramFileFault(path); !fault.empty())
                return Fail(kExitInput, path.string() + " " + fault + ", so it is not a Windows program: every "
                                        "launcher would install it and then fail to start the client; put the "
                                        "built " + file.name + " in the source folder");
            // The launcher would install itself as the game, start it, and
            // the game would never start.
            if (std::string(file.name) == kClientFileName && LauncherFault(path).empty())
                return Fail(kExitInput, path.string() + " is the Kuvaro launcher, not the game client: every "
                                        "launcher would install it as " + kClientFileName + " and start it, and "
                                        "the game would never start; put the built game client in the source "
                                        "folder as " + kClientFileName);
            present.push_back(file.name);
        } else if (fs::exists(status)) {
            return Fail(kExitInput, path.string() + " is not a regular file");
        } else if (file.required) {
            return Fail(kExitInput, "the source folder has no " + std::string(file.name) + " (" + path.string() + ")");
        } else {
            out << file.name << ": not in the source folder, not published\n";
        }
    }
    return {};
}

// Every input checked before anything is read under the lock or written,
// so a missing client does not leave a half-published release behind.
Failure CheckReleaseInputs(const PublishArguments& arguments, ReleaseInputs& inputs, std::ostream& out) {
    if (std::string problem = CheckBaseAddress(arguments.baseAddress); !problem.empty())
        return Fail(kExitUsage, "the base address \"" + arguments.baseAddress + "\" is not usable: " + problem);
    inputs.folder = fs::path(arguments.webRoot);
    const std::vector<std::string> segments = BasePathSegments(arguments.baseAddress);
    for (const std::string& segment : segments) inputs.folder /= segment;
    std::uint64_t named = 0;
    if (arguments.versioned && !segments.empty() && ParseReleaseFolderName(segments.back(), named))
        return Fail(kExitUsage, "with --versioned, give the address of the folder that holds the release folders, "
                                "not of a release folder itself (" + segments.back() + ")");
    // Caches keep a release folder's files for as long as they like, so one
    // written again would mix releases on players' machines; only the run
    // that creates one writes into it.
    if (!arguments.versioned && !segments.empty() && ParseReleaseFolderName(segments.back(), named))
        return Fail(kExitUsage, "the base address names the release folder " + segments.back() +
                                    ", which caches keep unchanged for a year and which only --versioned writes, "
                                    "once; to publish a new release, give --versioned and the address of the "
                                    "folder above it");
    inputs.sourceFolder = fs::path(arguments.sourceFolder);
    std::error_code ec;
    if (!fs::is_directory(inputs.sourceFolder, ec))
        return Fail(kExitInput, "the source folder " + inputs.sourceFolder.string() +
                                    (fs::exists(inputs.sourceFolder, ec) ? " is a file, not a folder; give the "
                                                                           "folder that holds kuvaro.exe"
                                                                         : " does not exist"));
    if (Failure failure = RefuseClientAsLauncher(arguments, inputs.sourceFolder)) return failure;
    if (!arguments.launcherFile.empty())
        if (Failure failure = CheckLauncherFile(arguments.launcherFile)) return failure;
    if (Failure failure = CheckProgramFiles(inputs.sourceFolder, inputs.present, out)) return failure;
    inputs.live = ReadLiveRelease(arguments.webRoot);
    return CheckHostMove(arguments, inputs.live);
}

// Takes the web root (and the key) for the run, decides how it signs, and
// clears what an interrupted run of the same kind left where this one
// writes.
Failure LockAndPrepare(const PublishArguments& arguments, ReleaseInputs& inputs, ReleaseKey& key, RunLocks& locks,
                       Signing& signing, std::ostream& out, std::ostream& err) {
    const fs::path& folder = inputs.folder;
    std::vector<fs::path> statements{ResourceInfoStatementPath(arguments.webRoot)};
    for (const ProgramFile& file : kProgramFiles) statements.push_back(folder / StatementName(file.name));
    statements.push_back(folder / StatementName(kLauncherFileName));
    statements.push_back(StagedPointerStatementPath(arguments.webRoot));
    if (Failure failure = LockWebRoot(arguments, locks)) return failure;
    // Read again under the lock: another run may have switched it meanwhile.
    inputs.live = ReadLiveRelease(arguments.webRoot);
    inputs.staged = ReadStagedPointer(arguments.webRoot);
    // The keys launchers carry are read from what players are sent to now:
    // under release folders, the resource information and the current
    // release, not the files a fixed publication left beside them, which no
    // launcher fetches any more.
    std::vector<fs::path> live = statements;
    if (arguments.versioned)
        if (const std::uint64_t current = inputs.live.ReleaseUnder(arguments.baseAddress); current != 0)
            live = StatementsIn(arguments.webRoot, folder / ReleaseFolderName(current));
    if (Failure failure = PrepareSigning(arguments, statements, live, key, locks, signing, out, err)) return failure;
    if (Failure failure = EnsureFolder(folder, signing.dryRun)) return failure;
    // Release numbers only grow, also past a folder removed as a leftover
    // here, so that no two publications ever share a folder's name.
    inputs.highestFolder = arguments.versioned ? HighestRelease(folder) : 0;
    inputs.folderNumbersPath = fs::path(arguments.webRoot) / kFolderNumbersFileName;
    if (arguments.versioned)
        if (std::string problem = ReadFolderNumbersFile(inputs.folderNumbersPath.string(), inputs.folderNumbers);
            !problem.empty())
            return Fail(kExitInput, problem);
    return RemoveOwnLeftovers(arguments.webRoot, {folder, fs::path(arguments.webRoot) / kResourceInfoFolder},
                              arguments.versioned ? folder : fs::path(), signing.dryRun, out);
}

// What the plan is made from.
ReleaseFacts ReadReleaseFacts(const PublishArguments& arguments, const ReleaseInputs& inputs, const Signing& signing) {
    ReleaseFacts facts;
    const std::string& address = arguments.baseAddress;
    facts.versioned = arguments.versioned;
    facts.rotating = arguments.rotateKey;
    facts.launcher = !arguments.launcherFile.empty() ? LauncherWish::kGiven
                     : arguments.noLauncher          ? LauncherWish::kWithdrawn
                                                     : LauncherWish::kUnsaid;
    std::error_code ec;
    facts.launcherHere = !arguments.versioned && fs::exists(inputs.folder / DigestName(kLauncherFileName), ec);
    const fs::path liveFolder = LiveFolderOnDisk(arguments.webRoot, inputs.live);
    facts.liveElsewhere = !liveFolder.empty() && liveFolder != inputs.folder;
    if (!arguments.versioned) return facts;
    facts.current = inputs.live.ReleaseUnder(address);
    facts.highestKept = HighestRelease(inputs.folder);
    facts.highestPresent = std::max(inputs.highestFolder, facts.highestKept);
    facts.everTaken = std::max(signing.record.folders.HighestOf(address), inputs.folderNumbers.HighestOf(address));
    const fs::path current = inputs.folder / ReleaseFolderName(facts.current);
    facts.currentHoldsSource = facts.current != 0 && !arguments.rotateKey &&
                               ReleaseHolds(current, inputs.sourceFolder, inputs.present, arguments) &&
                               SignedAsWanted(arguments.webRoot, current, signing);
    return facts;
}

// Where the plan's kept or carried launcher lies now.
fs::path LauncherFolder(const ReleasePlan& plan, const PublishArguments& arguments, const ReleaseInputs& inputs) {
    switch (plan.launcherOrigin) {
        case LauncherOrigin::kRelease:
            return inputs.folder / ReleaseFolderName(plan.launcherRelease);
        case LauncherOrigin::kThisFolder:
            return inputs.folder;
        case LauncherOrigin::kLiveFolder:
            return LiveFolderOnDisk(arguments.webRoot, inputs.live);
        case LauncherOrigin::kNone:
            break;
    }
    return {};
}

// The new release folder: its name counted (beside the key and in the web
// root) before it is made, so that a run that stops after this still
// leaves the name taken.
Failure TakeReleaseFolder(const ReleasePlan& plan, const PublishArguments& arguments, ReleaseInputs& inputs,
                          Signing& signing, NewReleaseFolder& release, fs::path& folder, std::string& address,
                          std::ostream& out, std::ostream& err) {
    signing.folderAddress = arguments.baseAddress;
    signing.folder = plan.newFolder;
    if (Failure failure = RecordRelease(signing, err)) return failure;
    if (!signing.dryRun) {
        inputs.folderNumbers.Raise(arguments.baseAddress, plan.newFolder);
        if (std::string problem =
                WriteFolderNumbersFile(inputs.folderNumbersPath.string(), inputs.folderNumbers, kPublishedFile);
            !problem.empty())
            return Fail(kExitOutput, "cannot count the new release folder in " + inputs.folderNumbersPath.string() +
                                         ": " + problem);
    }
    const std::string name = ReleaseFolderName(plan.newFolder);
    folder /= name;
    std::string problem;
    if (!release.Create(folder, signing.dryRun, problem)) return Fail(kExitOutput, problem);
    address += name + "/";
    out << "release " << name << ": " << folder.string() << (signing.dryRun ? " (would be made)" : "") << "\n";
    return {};
}

// The program files of the source into `folder`, each with its patches.
Failure PublishSourceFiles(const PublishArguments& arguments, const ReleaseInputs& inputs, const fs::path& folder,
                           const Signing& signing, std::ostream& out) {
    for (const std::string& name : inputs.present) {
        const std::vector<EarlierFile> earlier =
            FindEarlierFiles(folder, arguments.versioned, name, arguments.patchesFrom);
        if (Failure failure = PublishProgramFile(inputs.sourceFolder / name, folder, name, signing, out))
            return failure;
        if (arguments.patchesFrom == 0) continue;
        if (std::string problem = PublishPatches(earlier, folder, arguments.versioned, name, out,
                                                 signing.dryRun ? inputs.sourceFolder / name : fs::path());
            !problem.empty())
            return Fail(kExitOutput, problem);
    }
    return {};
}

Failure ApplyLauncherStep(const ReleasePlan& plan, const PublishArguments& arguments, const KeptLauncher& kept,
                          const fs::path& folder, const Signing& signing, std::ostream& out) {
    switch (plan.launcherStep) {
        case LauncherStep::kPublishGiven:
            return PublishProgramFile(arguments.launcherFile, folder, kLauncherFileName, signing, out);
        case LauncherStep::kWithdraw:
            return WithdrawLauncher(arguments.versioned ? fs::path() : folder, signing.dryRun, out);
        case LauncherStep::kCarry:
            return CarryLauncher(kept, folder, signing, out);
        case LauncherStep::kKeep:
            break;
    }
    return KeepFixedLauncher(kept, signing, out);
}

// A staged release's switch: the pointer names the folder, which is kept,
// and its name is taken but not live.
Failure StageRelease(const std::string& address, const PublishArguments& arguments, const Signing& signing,
                     NewReleaseFolder& release, std::ostream& out, std::ostream& err) {
    if (Failure failure = PublishStagedPointer(arguments.webRoot, address, signing, out)) return failure;
    release.Keep();
    CompleteRecord(signing, err);
    return {};
}

// Last, so that no launcher is sent to the base address before its files
// are all in place; then the release folder's name counts as live.
Failure SwitchToRelease(const std::string& address, const PublishArguments& arguments, ReleaseInputs& inputs,
                        const Signing& signing, NewReleaseFolder& release, std::ostream& out, std::ostream& err) {
    StopPoint("switch");
    if (signing.staged) return StageRelease(address, arguments, signing, release, out, err);
    if (Failure failure = PublishResourceInfo(arguments.webRoot, kBaseUrlPrefix + address, signing, out))
        return failure;
    release.Keep();
    if (Failure failure = RemoveStagedPointer(arguments.webRoot, signing.dryRun, "a release went live", out))
        err << "kuvaro-publish: warning: published, but " << failure.message << "\n";
    if (signing.folder != 0 && !signing.dryRun) {
        inputs.folderNumbers.RaiseLive(signing.folderAddress, signing.folder);
        if (std::string problem =
                WriteFolderNumbersFile(inputs.folderNumbersPath.string(), inputs.folderNumbers, kPublishedFile);
            !problem.empty())
            err << "kuvaro-publish: warning: published, but " << inputs.folderNumbersPath.string()
                << " does not say that the release went live: " << problem << "\n";
    }
    CompleteRecord(signing, err);
    return {};
}

// The staged release, if this publication would put it live as it is.
void ReadStagedFacts(const PublishArguments& arguments, const ReleaseInputs& inputs, const Signing& signing,
                     ReleaseFacts& facts) {
    facts.staging = arguments.stage;
    if (!arguments.versioned) return;
    facts.staged = inputs.staged.ReleaseUnder(arguments.baseAddress);
    std::error_code ec;
    if (facts.staged == 0 || !fs::is_directory(inputs.staged.folder, ec)) {
        facts.staged = 0;
        return;
    }
    facts.stagedHoldsSource = ReleaseHolds(inputs.staged.folder, inputs.sourceFolder, inputs.present, arguments) &&
                              SignedAsWanted(arguments.webRoot, inputs.staged.folder, signing);
}

// The switch is the rest of the staged publication: where nothing was
// signed since the stage (no message, no other release), the resource
// information takes the staged release's own number, so that the live
// files, their statements and the key's record all say one release. After
// anything else, launchers keep a higher resource information already,
// and the switch takes the next number as any publication does.
void FinishStagedNumber(const PublishArguments& arguments, Signing& signing, std::ostream& out) {
    if (!signing.key || arguments.release != 0) return;
    const PublishedStatements pointer = ReadPublishedStatements({StagedPointerStatementPath(arguments.webRoot)});
    if (pointer.sound.size() != 1 || pointer.sound.front().key != signing.key->publicKey()) return;
    const std::uint64_t staged = pointer.sound.front().release;
    if (staged + 1 != signing.release || staged < signing.record.release) return;
    signing.release = staged;
    // The number is spent already; the record is written again only to
    // say that the folder went live.
    signing.recordWritten = true;
    out << (signing.dryRun ? "would sign" : "signing") << " the switch as release " << staged
        << ", the staged release's own\n";
}

// The staged folder goes live as it is: players who fetched it ahead have
// every byte it sends them to. Only the resource information is written,
// and the pointer removed.
Failure GoLiveStaged(const ReleasePlan& plan, const PublishArguments& arguments, ReleaseInputs& inputs,
                     Signing& signing, std::ostream& out, std::ostream& err) {
    signing.folderAddress = arguments.baseAddress;
    signing.folder = plan.goLive;
    FinishStagedNumber(arguments, signing, out);
    if (Failure failure = RecordRelease(signing, err)) return failure;
    if (Failure failure = KeepFolderReadable(inputs.staged.folder, signing.dryRun)) return failure;
    out << "release " << ReleaseFolderName(plan.goLive) << ": staged, holds these files; "
        << (signing.dryRun ? "would go live as it is" : "goes live as it is") << " (" << inputs.staged.folder.string()
        << ")\n";
    NewReleaseFolder none;
    return SwitchToRelease(inputs.staged.address, arguments, inputs, signing, none, out, err);
}

Failure ApplyReleasePlan(const ReleasePlan& plan, const ReleaseFacts& facts, const PublishArguments& arguments,
                         ReleaseInputs& inputs, Signing& signing, std::ostream& out, std::ostream& err) {
    if (!plan.refusal.empty())
        return Fail(kExitInput, plan.refusal + " (under " + arguments.baseAddress + "; the counts are in " +
                                    (signing.key ? ReleaseRecordPath(signing.keyFile) + " and " : std::string()) +
                                    inputs.folderNumbersPath.string() + ")");
    if (plan.goLive != 0) return GoLiveStaged(plan, arguments, inputs, signing, out, err);
    signing.staged = plan.stage;
    if (plan.unchanged) {
        // Its bytes stay as caches hold them, but a file an earlier run
        // left unreadable to the web server is mended here too.
        if (Failure failure = KeepFolderReadable(inputs.folder / ReleaseFolderName(facts.current), signing.dryRun))
            return failure;
        out << "unchanged: release " << ReleaseFolderName(facts.current) << " already holds these files\n";
        return {};
    }
    // Judged before a number is spent, so that a refusal leaves the site
    // and the counts as they were.
    KeptLauncher kept;
    if (plan.launcherStep == LauncherStep::kKeep || plan.launcherStep == LauncherStep::kCarry)
        if (Failure failure = FindKeptLauncher(LauncherFolder(plan, arguments, inputs), signing, kept, err))
            return failure;
    fs::path folder = inputs.folder;
    std::string address = arguments.baseAddress;
    NewReleaseFolder release;
    if (plan.newFolder != 0) {
        if (Failure failure =
                TakeReleaseFolder(plan, arguments, inputs, signing, release, folder, address, out, err))
            return failure;
    } else if (Failure failure = RecordRelease(signing, err)) {
        return failure;
    }
    if (Failure failure = PublishSourceFiles(arguments, inputs, folder, signing, out)) return failure;
    if (Failure failure = ApplyLauncherStep(plan, arguments, kept, folder, signing, out)) return failure;
    return SwitchToRelease(address, arguments, inputs, signing, release, out, err);
}

Failure PublishRelease(const PublishArguments& arguments, std::ostream& out, std::ostream& err) {
    ReleaseInputs inputs;
    if (Failure failure = CheckReleaseInputs(arguments, inputs, out)) return failure;
    ReleaseKey key;
    Signing signing;
    signing.dryRun = arguments.dryRun;
    RunLocks locks;
    if (Failure failure = LockAndPrepare(arguments, inputs, key, locks, signing, out, err)) return failure;
    ReleaseFacts facts = ReadReleaseFacts(arguments, inputs, signing);
    ReadStagedFacts(arguments, inputs, signing, facts);
    return ApplyReleasePlan(PlanRelease(facts), facts, arguments, inputs, signing, out, err);
}

// --unstage: under the web root's lock, like a publication.
Failure Unstage(const PublishArguments& arguments, std::ostream& out) {
    RunLocks locks;
    if (Failure failure = LockWebRoot(arguments, locks)) return failure;
    return WithdrawStagedRelease(arguments.webRoot, arguments.dryRun, out);
}

// The character Shift_JIS holds for one it lacks that looks the same, as
// UTF-8; "" where there is none. These are the characters that Japanese
// input methods and editors on other systems give in place of the Windows
// ones.
std::string ShiftJisLookAlike(char32_t character) {
    switch (character) {
        case 0x301C: return "\xEF\xBD\x9E";  // WAVE DASH -> FULLWIDTH TILDE
        case 0x2016: return "\xE2\x88\xA5";  // DOUBLE VERTICAL LINE -> PARALLEL TO
        case 0x2212: return "\xEF\xBC\x8D";  // MINUS SIGN -> FULLWIDTH HYPHEN-MINUS
        case 0x2014: return "\xE2\x80\x95";  // EM DASH -> HORIZONTAL BAR
        case 0x00A2: return "\xEF\xBF\xA0";  // CENT SIGN -> FULLWIDTH CENT SIGN
        case 0x00A3: return "\xEF\xBF\xA1";  // POUND SIGN -> FULLWIDTH POUND SIGN
        case 0x00AC: return "\xEF\xBF\xA2";  // NOT SIGN -> FULLWIDTH NOT SIGN
        case 0x00A5: return "\xEF\xBF\xA5";  // YEN SIGN -> FULLWIDTH YEN SIGN
        default: return {};
    }
}

// True for text in UTF-16: a byte-order mark, or the zero bytes that ASCII
// characters leave between themselves in it.
bool LooksLikeUtf16(const std::string& bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return true;
    std::size_t zeros = 0;
    for (char c : bytes) zeros += c == '\0';
    return bytes.size() >= 2 && zeros * 4 >= bytes.size();
}

// A message that some launcher would show as anything but itself.
Failure RefusedMessage(const PlayersMessage& players) {
    switch (players.outcome) {
        case PlayersMessage::Outcome::kKept:
        case PlayersMessage::Outcome::kConverted:
            return {};
        case PlayersMessage::Outcome::kUnheld: {
            const std::string instead = ShiftJisLookAlike(players.codePoint);
            return Fail(kExitUsage, "the message holds " + CodePointName(players.codePoint) + " \"" +
                                        players.character + "\" (at byte offset " + std::to_string(players.offset) +
                                        "), which Shift_JIS, the form every launcher reads, cannot hold; " +
                                        (instead.empty() ? std::string("write it without that character")
                                                         : "write \"" + instead + "\" instead, its Shift_JIS look-alike"));
        }
        case PlayersMessage::Outcome::kGarbled:
            break;
    }
    return Fail(kExitUsage, "the message is neither UTF-8 (broken at byte offset " +
                                std::to_string(players.utf8Break) + ") nor Shift_JIS (broken at byte offset " +
                                std::to_string(players.shiftJisBreak) +
                                "), so launchers would show it as garbage; save it as UTF-8 or Shift_JIS");
}

Failure PublishMessage(const PublishArguments& arguments, std::ostream& out, std::ostream& err) {
    std::string message = arguments.message;
    if (!arguments.messageFile.empty() && !ReadInputFile(arguments.messageFile, message))
        return Fail(kExitInput, "cannot read the message file " + arguments.messageFile);
    // Launchers of earlier releases show the message's bytes through code
    // page 932 whatever the player's system, so UTF-8 text (a terminal's, an
    // editor's) is converted, and a text that some launcher would show as
    // garbage is refused.
    if (LooksLikeUtf16(message))
        return Fail(kExitUsage, "the message is UTF-16 text (as Windows Notepad saves \"Unicode\"), which no "
                                "launcher reads; save it as UTF-8 or Shift_JIS");
    const MessageForm form = FormOfMessage(message);
    PlayersMessage players = ToPlayersCodePage(message);
    if (Failure failure = RefusedMessage(players)) return failure;
    message = std::move(players.bytes);
    // The launcher treats an empty text as neither a message nor an address
    // and then retries without end, and takes a text starting with the
    // prefix as an address.
    if (message.empty()) return Fail(kExitUsage, "the message is empty");
    if (message.compare(0, kBaseUrlPrefixBytes, kBaseUrlPrefix) == 0)
        return Fail(kExitUsage, std::string("a message must not start with \"") + kBaseUrlPrefix +
                                    "\"; use --base-url to publish a base address");
    ReleaseKey key;
    Signing signing;
    signing.dryRun = arguments.dryRun;
    RunLocks locks;
    if (Failure failure = LockWebRoot(arguments, locks)) return failure;
    const std::vector<fs::path> statements{ResourceInfoStatementPath(arguments.webRoot),
                                           StagedPointerStatementPath(arguments.webRoot)};
    if (Failure failure = PrepareSigning(arguments, statements, statements, key, locks, signing, out, err))
        return failure;
    if (Failure failure = RecordRelease(signing, err)) return failure;
    if (Failure failure =
            RemoveOwnLeftovers(arguments.webRoot, {fs::path(arguments.webRoot) / kResourceInfoFolder}, fs::path(),
                               signing.dryRun, out))
        return failure;
    if (form == MessageForm::kUtf8) out << "message: UTF-8 text, published in Shift_JIS\n";
    if (form == MessageForm::kShiftJis) out << "message: Shift_JIS already, published as it is\n";
    if (Failure failure = PublishResourceInfo(arguments.webRoot, message, signing, out)) return failure;
    CompleteRecord(signing, err);
    return {};
}

}  // namespace

int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedArguments parsed = ParsePublishArguments(args);
    if (const std::optional<int> code =
            AnswerCommandLine("kuvaro-publish", parsed.arguments.help, parsed.error, UsageText(), out, err))
        return *code;
    return RunPublication(parsed.arguments, out, err);
}

int RunPublication(const PublishArguments& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.dryRun) out << "dry run: nothing is written, signed or removed\n";
    const Failure failure = arguments.unstage               ? Unstage(arguments, out)
                            : arguments.baseAddress.empty() ? PublishMessage(arguments, out, err)
                                                            : PublishRelease(arguments, out, err);
    if (failure) {
        err << "kuvaro-publish: " << failure.message << "\n";
        return failure.exitCode;
    }
    return kExitOk;
}

}  // namespace kuvaro::publish
