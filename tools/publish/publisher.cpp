#include "publish/publisher.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "layout/published_layout.h"
#include "publish/arguments.h"
#include "publish/atomic_file.h"
#include "publish/base_address.h"
#include "publish/gzip_archive.h"
#include "publish/prune.h"
#include "layout/release_folder.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
namespace {

struct Failure {
    int exitCode = kExitOk;
    std::string message;
    explicit operator bool() const { return exitCode != kExitOk; }
};

Failure Fail(int exitCode, std::string message) { return Failure{exitCode, std::move(message)}; }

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

Failure EnsureFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Fail(kExitOutput, "cannot create the folder " + folder.string() + ": " + ec.message());
    if (!fs::is_directory(folder, ec))
        return Fail(kExitOutput, "cannot create the folder " + folder.string() + ": a file of that name is in the way");
    return {};
}

// A file whose bytes are already `bytes` is left alone, so that its time
// stamp (and every web cache keyed on it) stays as it was.
Failure PublishSmallFile(const fs::path& target, const std::string& bytes, bool& changed) {
    std::string current;
    changed = !(ReadSmallFile(target, current) && current == bytes);
    if (!changed) return {};
    if (std::string problem = WriteFileAtomically(target, bytes); !problem.empty())
        return Fail(kExitOutput, problem);
    return {};
}

Failure PublishResourceInfo(const fs::path& webRoot, const std::string& text, std::ostream& out) {
    const fs::path folder = webRoot / kResourceInfoFolder;
    if (Failure failure = EnsureFolder(folder)) return failure;
    const fs::path target = folder / kResourceInfoName;
    bool changed = false;
    if (Failure failure = PublishSmallFile(target, text, changed)) return failure;
    out << "resource information: " << (changed ? "written" : "unchanged") << " (" << target.string() << ")\n";
    return {};
}

// One program file: archive first, digest text second. A launcher that reads
// the new digest text then always finds the new archive; one that read the
// old digest text a moment before can still fetch the new archive, which the
// protocol cannot prevent (publishing a new release under a new base path
// does).
Failure PublishProgramFile(const fs::path& source, const fs::path& folder, const std::string& name,
                           std::ostream& out) {
    ContentSummary summary;
    if (std::string problem = SummarizeFile(source, summary); !problem.empty()) return Fail(kExitInput, problem);

    const fs::path digestPath = folder / DigestName(name);
    const fs::path archivePath = folder / ArchiveName(name);
    std::string publishedDigest;
    if (ReadSmallFile(digestPath, publishedDigest) && publishedDigest == summary.digestText &&
        ArchiveTrailerMatches(archivePath, summary)) {
        out << name << ": unchanged, digest " << summary.digestText << "\n";
        return {};
    }

    AtomicFileWriter archive(archivePath);
    if (!archive.ok()) return Fail(kExitOutput, archive.error());
    bool sourceFailed = false;
    // The digest published is the one of the bytes actually compressed, so
    // the pair stays consistent even if the source changes meanwhile.
    if (std::string problem = WriteGzipArchive(source, archive, summary, sourceFailed); !problem.empty())
        return Fail(sourceFailed ? kExitInput : kExitOutput, problem);
    if (!archive.Commit()) return Fail(kExitOutput, archive.error());

    bool changed = false;
    if (Failure failure = PublishSmallFile(digestPath, summary.digestText, changed)) return failure;

    std::error_code ec;
    const auto archiveBytes = fs::file_size(archivePath, ec);
    out << name << ": digest " << summary.digestText << ", " << summary.size << " bytes compressed to "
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
    const std::string prefix = kBaseUrlPrefix + address;
    if (!ReadSmallFile(webRoot / kResourceInfoFolder / kResourceInfoName, text) || text.size() <= prefix.size() ||
        text.compare(0, prefix.size(), prefix) != 0 || text.back() != '/')
        return 0;
    std::uint64_t release = 0;
    const std::string name = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return ParseReleaseFolderName(name, release) ? release : 0;
}

// True when `release` holds exactly the program files of the source, so a
// new release would only repeat it.
bool ReleaseHolds(const fs::path& release, const fs::path& sourceFolder, const std::vector<std::string>& present) {
    for (const ProgramFile& file : kProgramFiles) {
        const bool inSource = std::find(present.begin(), present.end(), file.name) != present.end();
        std::string published;
        const bool inRelease = ReadSmallFile(release / DigestName(file.name), published);
        if (inSource != inRelease) return false;
        if (!inSource) continue;
        ContentSummary summary;
        if (!SummarizeFile(sourceFolder / file.name, summary).empty() || published != summary.digestText ||
            !ArchiveTrailerMatches(release / ArchiveName(file.name), summary))
            return false;
    }
    return true;
}

Failure PublishRelease(const PublishArguments& arguments, std::ostream& out) {
    if (std::string problem = CheckBaseAddress(arguments.baseAddress); !problem.empty())
        return Fail(kExitUsage, "the base address \"" + arguments.baseAddress + "\" is not usable: " + problem);

    const fs::path sourceFolder(arguments.sourceFolder);
    std::error_code ec;
    if (!fs::is_directory(sourceFolder, ec))
        return Fail(kExitInput, "the source folder " + sourceFolder.string() + " does not exist");

    // Check every input before writing anything, so a missing client does
    // not leave a half-published release behind.
    std::vector<std::string> present;
    for (const ProgramFile& file : kProgramFiles) {
        const fs::path path = sourceFolder / file.name;
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_regular_file(status)) {
            present.push_back(file.name);
        } else if (fs::exists(status)) {
            return Fail(kExitInput, path.string() + " is not a regular file");
        } else if (file.required) {
            return Fail(kExitInput, "the source folder has no " + std::string(file.name) + " (" + path.string() + ")");
        } else {
            out << file.name << ": not in the source folder, not published\n";
        }
    }

    fs::path folder(arguments.webRoot);
    const std::vector<std::string> segments = BasePathSegments(arguments.baseAddress);
    for (const std::string& segment : segments) folder /= segment;
    std::uint64_t named = 0;
    if (arguments.versioned && !segments.empty() && ParseReleaseFolderName(segments.back(), named))
        return Fail(kExitUsage, "with --versioned, give the address of the folder that holds the release folders, "
                                "not of a release folder itself (" + segments.back() + ")");
    if (Failure failure = EnsureFolder(folder)) return failure;

    std::string address = arguments.baseAddress;
    NewReleaseFolder release;
    if (arguments.versioned) {
        const std::uint64_t current = CurrentRelease(arguments.webRoot, address);
        if (current != 0 && ReleaseHolds(folder / ReleaseFolderName(current), sourceFolder, present)) {
            out << "unchanged: release " << ReleaseFolderName(current) << " already holds these files\n";
            return {};
        }
        // Above every folder present, also one a failed or running
        // publication left: nothing that exists is ever written into.
        const std::string name = ReleaseFolderName(std::max(current, HighestRelease(folder)) + 1);
        folder /= name;
        std::string problem;
        if (!release.Create(folder, problem)) return Fail(kExitOutput, problem);
        address += name + "/";
        out << "release " << name << ": " << folder.string() << "\n";
    }

    for (const std::string& name : present)
        if (Failure failure = PublishProgramFile(sourceFolder / name, folder, name, out)) return failure;

    // Last, so that no launcher is sent to the base address before its files
    // are all in place.
    if (Failure failure = PublishResourceInfo(arguments.webRoot, kBaseUrlPrefix + address, out)) return failure;
    release.Keep();
    return {};
}

Failure PublishMessage(const PublishArguments& arguments, std::ostream& out) {
    std::string message = arguments.message;
    if (!arguments.messageFile.empty() && !ReadSmallFile(arguments.messageFile, message))
        return Fail(kExitInput, "cannot read the message file " + arguments.messageFile);
    // The launcher treats an empty text as neither a message nor an address
    // and then retries without end, and takes a text starting with the
    // prefix as an address.
    if (message.empty()) return Fail(kExitUsage, "the message is empty");
    if (message.compare(0, kBaseUrlPrefixBytes, kBaseUrlPrefix) == 0)
        return Fail(kExitUsage, std::string("a message must not start with \"") + kBaseUrlPrefix +
                                    "\"; use --base-url to publish a base address");
    return PublishResourceInfo(arguments.webRoot, message, out);
}

}  // namespace

int RunPublish(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && args[0] == "prune") return RunPrune({args.begin() + 1, args.end()}, out, err);
    const ParsedArguments parsed = ParsePublishArguments(args);
    if (parsed.arguments.help) {
        out << UsageText();
        return kExitOk;
    }
    if (!parsed.error.empty()) {
        err << "kuvaro-publish: " << parsed.error << "\n" << "Try 'kuvaro-publish --help'.\n";
        return kExitUsage;
    }
    const PublishArguments& arguments = parsed.arguments;
    const Failure failure =
        arguments.baseAddress.empty() ? PublishMessage(arguments, out) : PublishRelease(arguments, out);
    if (failure) {
        err << "kuvaro-publish: " << failure.message << "\n";
        return failure.exitCode;
    }
    return kExitOk;
}

}  // namespace kuvaro::publish
