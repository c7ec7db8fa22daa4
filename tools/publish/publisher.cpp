#include "publish/publisher.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/atomic_file.h"
#include "common/base_address.h"
#include "common/command_line.h"
#include "common/key_file.h"
#include "common/players_message.h"
#include "common/program_file.h"
#include "common/release_key.h"
#include "common/release_record.h"
#include "common/sha256_stream.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "publish/arguments.h"
#include "publish/gzip_archive.h"
#include "publish/patches.h"
#include "publish/statements.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using namespace kuvaro::tools;
namespace {

struct Failure {
    int exitCode = kExitOk;
    std::string message;
    explicit operator bool() const { return exitCode != kExitOk; }
};

Failure Fail(int exitCode, std::string message) { return Failure{exitCode, std::move(message)}; }

// How the files of one publication are signed: not at all without a key.
struct Signing {
    const ReleaseKey* key = nullptr;
    std::uint64_t release = 0;
    std::string keyFile;
    std::uint64_t recorded = 0;  // the key's record before this publication
    bool recordExists = false;
};

// Reads a small file whole; false if it cannot be opened or read.
bool ReadSmallFile(const fs::path& path, std::string& bytes) {
    // A folder opens like a file here and then throws on the first read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The web server usually runs as a user of its own, so whatever the
// operator's umask, what is published must be readable by everyone: a file
// only its owner can read is a 403 for every player.
constexpr fs::perms kPublishedFile = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read;
constexpr fs::perms kPublishedFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec;

// A folder made by this run gets kPublishedFolder; folders that were there
// already are the operator's and keep their mode.
Failure MakeFolderReadable(const fs::path& folder) {
    std::error_code ec;
    fs::permissions(folder, kPublishedFolder, fs::perm_options::replace, ec);
    if (ec) return Fail(kExitOutput, "cannot make the folder " + folder.string() + " readable by the web server: " +
                                         ec.message());
    return {};
}

Failure EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        fs::create_directory(*it, ec);
        if (ec) return Fail(kExitOutput, "cannot create the folder " + it->string() + ": " + ec.message());
        if (Failure failure = MakeFolderReadable(*it)) return failure;
    }
    if (!fs::is_directory(folder, ec))
        return Fail(kExitOutput, "cannot create the folder " + folder.string() + ": a file of that name is in the way");
    return {};
}

// A file left unchanged from a publication under a stricter umask is made
// readable too, so that publishing again mends it.
Failure KeepReadable(const fs::path& file) {
    std::error_code ec;
    constexpr fs::perms kReadableByAll = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms current = fs::status(file, ec).permissions();
    if (ec || (current & kReadableByAll) == kReadableByAll) return {};
    fs::permissions(file, kReadableByAll, fs::perm_options::add, ec);
    if (ec) return Fail(kExitOutput, "cannot make " + file.string() + " readable by the web server: " + ec.message());
    return {};
}

// A file whose bytes are already `bytes` is left alone, so that its time
// stamp (and every web cache keyed on it) stays as it was.
Failure PublishSmallFile(const fs::path& target, const std::string& bytes, bool& changed) {
    std::string current;
    changed = !(ReadSmallFile(target, current) && current == bytes);
    if (!changed) return KeepReadable(target);
    if (std::string problem = WriteFileAtomically(target, bytes, kPublishedFile); !problem.empty())
        return Fail(kExitOutput, problem);
    return {};
}

// The statement of `size` bytes with digest `sha256`, published as `name`.
Failure PublishStatement(const Signing& signing, const fs::path& target, const std::string& name,
                         std::uint64_t size, const Sha256& sha256) {
    std::string statement;
    if (std::string problem = MakeStatement(*signing.key, name, size, sha256, signing.release, statement);
        !problem.empty())
        return Fail(kExitInternal, problem);
    bool changed = false;
    return PublishSmallFile(target, statement, changed);
}

fs::path ResourceInfoStatementPath(const fs::path& webRoot) {
    return webRoot / kResourceInfoFolder / StatementName(kResourceInfoName);
}

Failure PublishResourceInfo(const fs::path& webRoot, const std::string& text, const Signing& signing,
                            std::ostream& out) {
    const fs::path folder = webRoot / kResourceInfoFolder;
    if (Failure failure = EnsureFolder(folder)) return failure;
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
    if (Failure failure = PublishSmallFile(target, text, changed)) return failure;
    out << "resource information: " << (changed ? "written" : "unchanged") << " (" << target.string() << ")\n";
    return {};
}

// The statement of a published archive: what it unpacks to, read back from
// the web root, so it describes what launchers will get.
Failure PublishArchiveStatement(const Signing& signing, const fs::path& archivePath, const fs::path& target,
                                const std::string& name, const std::string& digestText) {
    ContentDigests content;
    if (std::string problem = DescribeArchiveContent(archivePath, content); !problem.empty())
        return Fail(kExitOutput, problem);
    if (content.md5Text != digestText)
        return Fail(kExitOutput, archivePath.string() + " does not unpack to the file whose digest is published");
    return PublishStatement(signing, target, name, content.size, content.sha256);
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
        ArchiveTrailerMatches(archivePath, summary)) {
        if (signing.key) {
            if (Failure failure = PublishArchiveStatement(signing, archivePath, statementPath, name, publishedDigest))
                return failure;
        }
        if (Failure failure = KeepReadable(archivePath)) return failure;
        if (Failure failure = KeepReadable(digestPath)) return failure;
        out << name << ": unchanged, digest " << summary.md5Text << "\n";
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
        if (Failure failure = PublishArchiveStatement(signing, archivePath, statementPath, name, summary.md5Text))
            return failure;
    }

    bool changed = false;
    if (Failure failure = PublishSmallFile(digestPath, summary.md5Text, changed)) return failure;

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
    bool Create(const fs::path& path, std::string& error) {
        std::error_code ec;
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

// The release that the resource information names below `address`; 0 when
// it names none there.
std::uint64_t CurrentRelease(const fs::path& webRoot, const std::string& address) {
    std::string text;
    std::string parent;
    std::uint64_t release = 0;
    if (!ReadSmallFile(webRoot / kResourceInfoFolder / kResourceInfoName, text) ||
        !ReleaseNamedByResourceInfo(text, parent, release) || parent != address)
        return 0;
    return release;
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
            !ArchiveTrailerMatches(release / ArchiveName(kLauncherFileName), summary))
            return false;
    }
    for (const ProgramFile& file : kProgramFiles) {
        const bool inSource = std::find(present.begin(), present.end(), file.name) != present.end();
        const bool inRelease = ReadSmallFile(release / DigestName(file.name), published);
        if (inSource != inRelease) return false;
        if (!inSource) continue;
        ContentDigests summary;
        if (!SummarizeFile(sourceFolder / file.name, summary).empty() || published != summary.md5Text ||
            !ArchiveTrailerMatches(release / ArchiveName(file.name), summary))
            return false;
    }
    return true;
}

// Decides before anything is written: with a key, which release this is;
// without one, whether leaving statements behind unrenewed was asked for.
// `statements` are the paths where this publication would write them.
Failure PrepareSigning(const PublishArguments& arguments, const std::vector<fs::path>& statements, ReleaseKey& key,
                       Signing& signing, std::ostream& out, std::ostream& err) {
    if (arguments.signKeyFile.empty()) {
        if (!arguments.unsignedWanted && AnyStatementExists(statements))
            return Fail(kExitUsage,
                        "the web root holds signed statements, and launchers built with a release key refuse "
                        "anything published without one; sign with --sign-key, or give --unsigned to publish "
                        "unsigned all the same");
        return {};
    }
    if (!SigningSupported()) return Fail(kExitUsage, SigningUnsupportedText());
    if (std::string problem = key.Load(arguments.signKeyFile); !problem.empty()) return Fail(kExitInput, problem);
    if (ReadableByOthers(arguments.signKeyFile))
        err << "kuvaro-publish: warning: others can read the key file " << arguments.signKeyFile
            << "; it should be readable by its owner only (chmod 600)\n";
    // Launchers carry the keys the web root's statements are signed with; a
    // publication under any other key locks every one of them out.
    const std::vector<PublicKey> published = KeysOfPublishedStatements(statements);
    std::string others;
    for (const PublicKey& carried : published)
        if (carried != key.publicKey()) others += (others.empty() ? "" : ", ") + ToHex(carried.data(), carried.size());
    if (!others.empty() && !arguments.rotateKey)
        return Fail(kExitUsage, "the web root's statements are signed with key " + others +
                                    ", which the launchers out there carry, and this key is " +
                                    ToHex(key.publicKey().data(), key.publicKey().size()) +
                                    ": they would refuse everything published now; sign with the key they carry, or "
                                    "give --rotate-key once launchers carrying both keys are out");
    if (!others.empty())
        err << "kuvaro-publish: note: rotating from key " << others << " to this key; launchers that carry only "
            << "the old key refuse this publication\n";
    std::uint64_t recorded = 0;
    bool recordExists = false;
    if (std::string problem = ReadReleaseRecord(arguments.signKeyFile, recorded, recordExists); !problem.empty())
        return Fail(kExitInput, problem);
    const std::uint64_t previous = HighestPublishedRelease(statements);
    if (arguments.release != 0 && arguments.release <= previous)
        return Fail(kExitUsage, "--release " + std::to_string(arguments.release) +
                                    " is not higher than the release already published, " + std::to_string(previous));
    // Counting on from a web root that is behind the key would sign numbers
    // the key has signed before, for other files: only a number the
    // operator names is taken then.
    if (arguments.release == 0 && previous + 1 <= recorded)
        return Fail(kExitUsage, "this key last signed release " + std::to_string(recorded) + " (" +
                                    ReleaseRecordPath(arguments.signKeyFile) + "), but the web root's statements "
                                    "go up to " + std::to_string(previous) + " only: is this the web root you "
                                    "published to? To go on from here, give --release " +
                                    std::to_string(recorded + 1) + " or higher");
    signing.key = &key;
    signing.release = arguments.release != 0 ? arguments.release : previous + 1;
    signing.keyFile = arguments.signKeyFile;
    signing.recorded = recorded;
    signing.recordExists = recordExists;
    out << "signing as release " << signing.release << " with key "
        << ToHex(key.publicKey().data(), key.publicKey().size()) << "\n";
    return {};
}

// Records the release beside the key, once the publication is sure to write
// statements and before it writes the first: a publication that then fails
// leaves a gap in the numbers, never a number signed twice.
Failure RecordRelease(const Signing& signing, std::ostream& err) {
    if (!signing.key) return {};
    if (!signing.recordExists)
        err << "kuvaro-publish: note: no release record beside the key; starting one at "
            << ReleaseRecordPath(signing.keyFile) << "\n";
    if (signing.release <= signing.recorded && signing.recordExists) return {};
    if (std::string problem = WriteReleaseRecord(signing.keyFile, std::max(signing.release, signing.recorded));
        !problem.empty())
        return Fail(kExitOutput, "cannot record the release beside the key: " + problem);
    return {};
}

// The launcher's files in `folder`, digest text first: a launcher that still
// finds the digest text then finds the archive too. A new release folder
// (`folder` empty) simply gets none.
Failure WithdrawLauncher(const fs::path& folder, std::ostream& out) {
    std::vector<fs::path> files;
    if (!folder.empty())
        for (const std::string& name :
             {DigestName(kLauncherFileName), ArchiveName(kLauncherFileName), StatementName(kLauncherFileName)})
            files.push_back(folder / name);
    bool removed = false;
    for (const fs::path& file : files) {
        std::error_code ec;
        if (fs::remove(file, ec)) removed = true;
        if (ec) return Fail(kExitOutput, "cannot remove " + file.string() + ": " + ec.message());
    }
    out << kLauncherFileName << ": " << (removed ? "withdrawn" : "not published")
        << "; launchers keep the program they have\n";
    return {};
}

// True when the launcher's archive in a folder unpacks to the digest text
// beside it. A pair that does not belong together is refused by every
// launcher on every start, so it is neither signed again nor carried on.
bool LauncherPairSound(const fs::path& archive, const std::string& digest) {
    std::string unpacked;
    return DigestArchiveContent(archive, unpacked).empty() && unpacked == digest;
}

// A launcher published in a fixed folder before, and not given this time,
// stays offered: an operator who publishes a client fix does not mean to
// take the launcher back. Under a key its statement is signed again with
// this release, so that it verifies beside the other files, also after a
// rotation to a new key.
Failure KeepFixedLauncher(const fs::path& folder, const Signing& signing, std::ostream& out, std::ostream& err) {
    const fs::path digestPath = folder / DigestName(kLauncherFileName);
    const fs::path archivePath = folder / ArchiveName(kLauncherFileName);
    std::string digest;
    std::error_code ec;
    if (!ReadSmallFile(digestPath, digest) || !fs::is_regular_file(archivePath, ec)) {
        out << kLauncherFileName << ": not published (no --launcher); launchers keep the program they have\n";
        return {};
    }
    if (signing.key && !LauncherPairSound(archivePath, digest)) {
        err << "kuvaro-publish: warning: " << archivePath.string() << " does not unpack to its digest text, so it "
            << "is not signed again; launchers refuse it until it is published with --launcher or withdrawn with "
            << "--no-launcher\n";
    } else if (signing.key) {
        if (Failure failure = PublishArchiveStatement(signing, archivePath, folder / StatementName(kLauncherFileName),
                                                      kLauncherFileName, digest))
            return failure;
    }
    if (Failure failure = KeepReadable(archivePath)) return failure;
    if (Failure failure = KeepReadable(digestPath)) return failure;
    out << kLauncherFileName << ": kept as published, digest " << digest << "\n";
    return {};
}

// The same for a new release folder: the launcher of the release that
// players are sent to now goes into it too, copied byte for byte, so the
// offer does not end by accident when the next release leaves it out.
Failure CarryLauncher(const fs::path& from, const fs::path& folder, const Signing& signing, std::ostream& out,
                      std::ostream& err) {
    const fs::path archiveFrom = from / ArchiveName(kLauncherFileName);
    std::string digest;
    std::error_code ec;
    if (from.empty() || !ReadSmallFile(from / DigestName(kLauncherFileName), digest) ||
        !fs::is_regular_file(archiveFrom, ec)) {
        out << kLauncherFileName << ": not published (no --launcher); launchers keep the program they have\n";
        return {};
    }
    if (!LauncherPairSound(archiveFrom, digest)) {
        err << "kuvaro-publish: warning: the launcher in " << from.string() << " does not unpack to its digest text, "
            << "so it is not carried into the new release; publish it again with --launcher\n";
        return {};
    }
    const fs::path archivePath = folder / ArchiveName(kLauncherFileName);
    fs::copy_file(archiveFrom, archivePath, ec);
    if (ec) return Fail(kExitOutput, "cannot copy " + archiveFrom.string() + " into the release: " + ec.message());
    fs::permissions(archivePath, kPublishedFile, fs::perm_options::replace, ec);
    if (ec) return Fail(kExitOutput, "cannot make " + archivePath.string() + " readable by the web server: " +
                                         ec.message());
    if (signing.key) {
        if (Failure failure = PublishArchiveStatement(signing, archivePath, folder / StatementName(kLauncherFileName),
                                                      kLauncherFileName, digest))
            return failure;
    }
    bool changed = false;
    if (Failure failure = PublishSmallFile(folder / DigestName(kLauncherFileName), digest, changed)) return failure;
    out << kLauncherFileName << ": carried over from " << from.filename().string() << ", digest " << digest << "\n";
    return {};
}

// Refuses a launcher program that is no Windows program before anything is
// written: every launcher that updates itself would fetch it on every start.
Failure CheckLauncherFile(const std::string& file) {
    const fs::path path(file);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return Fail(kExitInput, "the launcher program " + file + " does not exist");
    if (!fs::is_regular_file(status)) return Fail(kExitInput, "the launcher program " + file + " is not a regular file");
    if (std::string fault = ProgramFileFault(path); !fault.empty())
        return Fail(kExitInput, file + " " + fault + ", so it is not a Windows program: every launcher that updates "
                                "itself would fetch it and fail to start it; give the built " + kLauncherFileName);
    return {};
}

Failure PublishRelease(const PublishArguments& arguments, std::ostream& out, std::ostream& err) {
    if (std::string problem = CheckBaseAddress(arguments.baseAddress); !problem.empty())
        return Fail(kExitUsage, "the base address \"" + arguments.baseAddress + "\" is not usable: " + problem);

    fs::path folder(arguments.webRoot);
    const std::vector<std::string> segments = BasePathSegments(arguments.baseAddress);
    for (const std::string& segment : segments) folder /= segment;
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

    const fs::path sourceFolder(arguments.sourceFolder);
    std::error_code ec;
    if (!fs::is_directory(sourceFolder, ec))
        return Fail(kExitInput, "the source folder " + sourceFolder.string() + " does not exist");

    // Check every input before writing anything, so a missing client does
    // not leave a half-published release behind.
    if (!arguments.launcherFile.empty())
        if (Failure failure = CheckLauncherFile(arguments.launcherFile)) return failure;
    std::vector<std::string> present;
    for (const ProgramFile& file : kProgramFiles) {
        const fs::path path = sourceFolder / file.name;
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_regular_file(status)) {
            if (std::string fault = ProgramFileFault(path); !fault.empty())
                return Fail(kExitInput, path.string() + " " + fault + ", so it is not a Windows program: every "
                                        "launcher would install it and then fail to start the client; put the "
                                        "built " + file.name + " in the source folder");
            present.push_back(file.name);
        } else if (fs::exists(status)) {
            return Fail(kExitInput, path.string() + " is not a regular file");
        } else if (file.required) {
            return Fail(kExitInput, "the source folder has no " + std::string(file.name) + " (" + path.string() + ")");
        } else {
            out << file.name << ": not in the source folder, not published\n";
        }
    }

    std::vector<fs::path> statements{ResourceInfoStatementPath(arguments.webRoot)};
    for (const ProgramFile& file : kProgramFiles) statements.push_back(folder / StatementName(file.name));
    statements.push_back(folder / StatementName(kLauncherFileName));
    ReleaseKey key;
    Signing signing;
    if (Failure failure = PrepareSigning(arguments, statements, key, signing, out, err)) return failure;
    if (Failure failure = EnsureFolder(folder)) return failure;

    std::string address = arguments.baseAddress;
    NewReleaseFolder release;
    // Where the launcher offered so far lies, for a new release folder to
    // carry it over: the current release, or else the files of a fixed
    // publication at this address that the switch to release folders leaves.
    fs::path launcherNow = folder;
    if (arguments.versioned) {
        const std::uint64_t current = CurrentRelease(arguments.webRoot, address);
        if (current != 0) launcherNow = folder / ReleaseFolderName(current);
        if (current != 0 && ReleaseHolds(folder / ReleaseFolderName(current), sourceFolder, present, arguments)) {
            out << "unchanged: release " << ReleaseFolderName(current) << " already holds these files\n";
            return {};
        }
        if (Failure failure = RecordRelease(signing, err)) return failure;
        // Above every folder present, also one a failed or running
        // publication left: nothing that exists is ever written into.
        const std::string name = ReleaseFolderName(std::max(current, HighestRelease(folder)) + 1);
        folder /= name;
        std::string problem;
        if (!release.Create(folder, problem)) return Fail(kExitOutput, problem);
        address += name + "/";
        out << "release " << name << ": " << folder.string() << "\n";
    } else if (Failure failure = RecordRelease(signing, err)) {
        return failure;
    }

    for (const std::string& name : present) {
        const std::vector<EarlierFile> earlier =
            FindEarlierFiles(folder, arguments.versioned, name, arguments.patchesFrom);
        if (Failure failure = PublishProgramFile(sourceFolder / name, folder, name, signing, out)) return failure;
        if (arguments.patchesFrom == 0) continue;
        if (std::string problem = PublishPatches(earlier, folder, arguments.versioned, name, out); !problem.empty())
            return Fail(kExitOutput, problem);
    }
    Failure launcher;
    if (!arguments.launcherFile.empty())
        launcher = PublishProgramFile(arguments.launcherFile, folder, kLauncherFileName, signing, out);
    else if (arguments.noLauncher)
        launcher = WithdrawLauncher(arguments.versioned ? fs::path() : folder, out);
    else if (arguments.versioned)
        launcher = CarryLauncher(launcherNow, folder, signing, out, err);
    else
        launcher = KeepFixedLauncher(folder, signing, out, err);
    if (launcher) return launcher;

    // Last, so that no launcher is sent to the base address before its files
    // are all in place.
    if (Failure failure = PublishResourceInfo(arguments.webRoot, kBaseUrlPrefix + address, signing, out))
        return failure;
    release.Keep();
    return {};
}

// A message that some launcher would show as anything but itself.
Failure RefusedMessage(const PlayersMessage& players) {
    switch (players.outcome) {
        case PlayersMessage::Outcome::kKept:
        case PlayersMessage::Outcome::kConverted:
            return {};
        case PlayersMessage::Outcome::kUnheld:
            return Fail(kExitUsage, "the message holds " + CodePointName(players.codePoint) + " \"" +
                                        players.character + "\" (at byte offset " + std::to_string(players.offset) +
                                        "), which Shift_JIS, the form every launcher reads, cannot hold; "
                                        "write it without that character");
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
    if (!arguments.messageFile.empty() && !ReadSmallFile(arguments.messageFile, message))
        return Fail(kExitInput, "cannot read the message file " + arguments.messageFile);
    // Launchers of earlier releases show the message's bytes through code
    // page 932 whatever the player's system, so UTF-8 text (a terminal's, an
    // editor's) is converted, and a text that some launcher would show as
    // garbage is refused.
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
    if (Failure failure =
            PrepareSigning(arguments, {ResourceInfoStatementPath(arguments.webRoot)}, key, signing, out, err))
        return failure;
    if (Failure failure = RecordRelease(signing, err)) return failure;
    if (form == MessageForm::kUtf8) out << "message: UTF-8 text, published in Shift_JIS\n";
    if (form == MessageForm::kShiftJis) out << "message: Shift_JIS already, published as it is\n";
    return PublishResourceInfo(arguments.webRoot, message, signing, out);
}

}  // namespace

int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParsedArguments parsed = ParsePublishArguments(args);
    if (const std::optional<int> code =
            AnswerCommandLine("kuvaro-publish", parsed.arguments.help, parsed.error, UsageText(), out, err))
        return *code;
    const PublishArguments& arguments = parsed.arguments;
    const Failure failure =
        arguments.baseAddress.empty() ? PublishMessage(arguments, out, err) : PublishRelease(arguments, out, err);
    if (failure) {
        err << "kuvaro-publish: " << failure.message << "\n";
        return failure.exitCode;
    }
    return kExitOk;
}

}  // namespace kuvaro::publish
