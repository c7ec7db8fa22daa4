#include "publish/publisher.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "layout/published_layout.h"
#include "publish/arguments.h"
#include "publish/atomic_file.h"
#include "publish/base_address.h"
#include "publish/gzip_archive.h"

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
    for (const std::string& segment : BasePathSegments(arguments.baseAddress)) folder /= segment;
    if (Failure failure = EnsureFolder(folder)) return failure;

    for (const std::string& name : present)
        if (Failure failure = PublishProgramFile(sourceFolder / name, folder, name, out)) return failure;

    // Last, so that no launcher is sent to the base address before its files
    // are all in place.
    return PublishResourceInfo(arguments.webRoot, kBaseUrlPrefix + arguments.baseAddress, out);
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
