#include "publish/launcher_file.h"

#include <system_error>
#include <vector>

#include "common/program_file.h"
#include "common/version_resource.h"
#include "layout/published_layout.h"
#include "publish/gzip_archive.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using namespace kuvaro::tools;

Failure WithdrawLauncher(const fs::path& folder, bool dryRun, std::ostream& out) {
    std::vector<fs::path> files;
    if (!folder.empty())
        for (const std::string& name :
             {DigestName(kLauncherFileName), ArchiveName(kLauncherFileName), StatementName(kLauncherFileName)})
            files.push_back(folder / name);
    bool removed = false;
    for (const fs::path& file : files) {
        std::error_code ec;
        if (dryRun) {
            removed = removed || fs::exists(file, ec);
            continue;
        }
        if (fs::remove(file, ec)) removed = true;
        if (ec) return Fail(kExitOutput, "cannot remove " + file.string() + ": " + ec.message());
    }
    out << kLauncherFileName << ": " << (!removed ? "not published" : dryRun ? "would be withdrawn" : "withdrawn")
        << "; launchers keep the program they have\n";
    return {};
}

namespace {

// True when the launcher's archive in a folder unpacks to the digest text
// beside it. A pair that does not belong together is refused by every
// launcher on every start, so it is neither signed again nor carried on.
bool LauncherPairSound(const fs::path& archive, const std::string& digest) {
    std::string unpacked;
    return DigestArchiveContent(archive, unpacked).empty() && unpacked == digest;
}

}  // namespace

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
    if (Failure failure = KeepReadable(archivePath, signing.dryRun)) return failure;
    if (Failure failure = KeepReadable(digestPath, signing.dryRun)) return failure;
    out << kLauncherFileName << ": kept as published, digest " << digest << "\n";
    return {};
}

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
    if (signing.dryRun) {
        out << kLauncherFileName << ": would be carried over from " << from.filename().string() << ", digest "
            << digest << "\n";
        return {};
    }
    if (Failure failure = CopyPublishedFile(archiveFrom, archivePath)) return failure;
    if (signing.key) {
        if (Failure failure = PublishArchiveStatement(signing, archivePath, folder / StatementName(kLauncherFileName),
                                                      kLauncherFileName, digest))
            return failure;
    }
    bool changed = false;
    if (Failure failure = PublishSmallFile(folder / DigestName(kLauncherFileName), digest, changed, false))
        return failure;
    out << kLauncherFileName << ": carried over from " << from.filename().string() << ", digest " << digest << "\n";
    return {};
}

Failure CheckLauncherFile(const std::string& file) {
    const fs::path path(file);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return Fail(kExitInput, "the launcher program " + file + " does not exist");
    if (!fs::is_regular_file(status)) return Fail(kExitInput, "the launcher program " + file + " is not a regular file");
    if (std::string fault = ProgramFileFault(path); !fault.empty())
        return Fail(kExitInput, file + " " + fault + ", so it is not a Windows program: every launcher that updates "
                                "itself would fetch it and fail to start it; give the built " + kLauncherFileName);
    if (std::string fault = LauncherFault(path); !fault.empty())
        return Fail(kExitInput, file + " " + fault + ", so it is not the Kuvaro launcher: every launcher that "
                                "updates itself would replace itself with it; give the built " + kLauncherFileName);
    return {};
}

}  // namespace kuvaro::publish
