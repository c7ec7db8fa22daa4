/*
 * Keeps, carries over, withdraws or checks the launcher's published files: digest text, archive
 * and statement. FindKeptLauncher runs first and fills a KeptLauncher, which KeepFixedLauncher or
 * CarryLauncher then acts on without judging the pair again. An empty `from` in it means there is
 * nothing to offer. CarryLauncher writes the digest text last and WithdrawLauncher removes it
 * first, so that it does not point launchers to an archive that is not there.
 */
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
    // One of the three files is enough to count as published, so what a withdrawal that stopped
    // midway left behind is still reported.
    bool removed = false;
    for (const fs::path& file : files) {
        std::error_code ec;
        if (dryRun) {
            removed = removed || fs::exists(file, ec);
            continue;
        }
        // A file that is not there gives false without an error, so a folder with only some of the
        // three passes. A real error ends the loop, and files already removed stay removed.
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
// launcher on every start, so it is not carried on.
bool LauncherPairSound(const fs::path& archive, const std::string& digest) {
    std::string unpacked;
    // An archive that cannot be unpacked counts as a mismatch too.
    return DigestArchiveContent(archive, unpacked).empty() && unpacked == digest;
}

const char kPublishAgain[] = "publish it again from the built file with --launcher FILE, or withdraw it with "
                             "--no-launcher";

}  // namespace

Failure FindKeptLauncher(const fs::path& from, const Signing& signing, KeptLauncher& kept, std::ostream& err) {
    kept = KeptLauncher{};
    if (from.empty()) return {};
    const fs::path archive = from / ArchiveName(kLauncherFileName);
    std::string digest;
    std::error_code ec;
    // Both files are needed for an offer: otherwise `from` stays empty, and the later steps report
    // the launcher as not published.
    if (!ReadSmallFile(from / DigestName(kLauncherFileName), digest) || !fs::is_regular_file(archive, ec)) return {};
    kept.from = from;
    kept.digest = digest;
    if (signing.key) {
        if (Failure failure = VouchedContent(signing, archive, from / StatementName(kLauncherFileName),
                                             kLauncherFileName, kept.vouched, kPublishAgain))
            return failure;
        // The statement was checked against the archive, so the digest text needs a comparison of
        // its own: one left over from another launcher is refused here.
        if (kept.vouched.md5Text != digest)
            return UnvouchedFailure(from / DigestName(kLauncherFileName),
                                    "is not the digest of the launcher its statement vouches for", kPublishAgain);
    } else if (!LauncherPairSound(archive, digest)) {
        err << "kuvaro-publish: warning: the launcher in " << from.string() << " does not unpack to its digest "
            << "text, so it is not offered again; publish it again with --launcher\n";
        // This is a success with `from` still set: CarryLauncher skips the pair, while
        // KeepFixedLauncher leaves its files in place.
        kept.carried = false;
        return {};
    }
    std::string fault;
    // The returned text is a message of its own, while `fault` is a phrase that completes "unpacks
    // to a program that".
    if (std::string problem = LauncherArchiveFault(archive, fault); !problem.empty())
        return Fail(kExitInput, problem + "; " + kPublishAgain);
    if (!fault.empty())
        return Fail(kExitInput, archive.string() + " unpacks to a program that " + fault + ", so it is not the Kuvaro "
                                "launcher: every launcher that updates itself would replace itself with it; " +
                                kPublishAgain);
    return {};
}

Failure KeepFixedLauncher(const KeptLauncher& kept, const Signing& signing, std::ostream& out) {
    if (kept.from.empty()) {
        out << kLauncherFileName << ": not published (no --launcher); launchers keep the program they have\n";
        return {};
    }
    const fs::path digestPath = kept.from / DigestName(kLauncherFileName);
    const fs::path archivePath = kept.from / ArchiveName(kLauncherFileName);
    // Only the statement is made anew, from the digests FindKeptLauncher stored; the archive and
    // digest text keep their content.
    if (signing.key && kept.carried) {
        if (Failure failure = PublishArchiveStatement(signing, archivePath, kept.from / StatementName(kLauncherFileName),
                                                      kLauncherFileName, kept.vouched))
            return failure;
    }
    if (Failure failure = KeepReadable(archivePath, signing.dryRun)) return failure;
    if (Failure failure = KeepReadable(digestPath, signing.dryRun)) return failure;
    out << kLauncherFileName << ": kept as published, digest " << kept.digest << "\n";
    return {};
}

Failure CarryLauncher(const KeptLauncher& kept, const fs::path& folder, const Signing& signing, std::ostream& out) {
    if (kept.from.empty()) {
        out << kLauncherFileName << ": not published (no --launcher); launchers keep the program they have\n";
        return {};
    }
    // FindKeptLauncher has already warned about this pair, so nothing is printed here.
    if (!kept.carried) return {};
    const fs::path archiveFrom = kept.from / ArchiveName(kLauncherFileName);
    const fs::path archivePath = folder / ArchiveName(kLauncherFileName);
    if (signing.dryRun) {
        out << kLauncherFileName << ": would be carried over from " << kept.from.filename().string() << ", digest "
            << kept.digest << "\n";
        return {};
    }
    if (Failure failure = CopyPublishedFile(archiveFrom, archivePath)) return failure;
    if (signing.key) {
        if (Failure failure = PublishArchiveStatement(signing, archivePath, folder / StatementName(kLauncherFileName),
                                                      kLauncherFileName, kept.vouched))
            return failure;
    }
    // A failure to copy or sign above returns before the digest text is written. `changed` is not
    // used: the line printed is the same either way.
    bool changed = false;
    if (Failure failure = PublishSmallFile(folder / DigestName(kLauncherFileName), kept.digest, changed, false))
        return failure;
    out << kLauncherFileName << ": carried over from " << kept.from.filename().string() << ", digest " << kept.digest
        << "\n";
    return {};
}

Failure CheckLauncherFile(const std::string& file) {
    const fs::path path(file);
    std::error_code ec;
    // With an error code the call does not throw, and a status that cannot be determined is
    // reported as not existing. Links are followed, so a link to a regular file passes.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) return Fail(kExitInput, "the launcher program " + file + " does not exist");
    if (!fs::is_regular_file(status)) return Fail(kExitInput, "the launcher program " + file + " is not a regular file");
    if (std::string fault = ProgramFileFault(path); !fault.empty())
        return Fail(kExitInput, file + " " + fault + ", so it is not a Windows program: every launcher that updates "
                                "itself would fetch it and fail to start it; give the built " + kLauncherFileName);
    // Comes after the program check, so that a file of another kind is refused for that and not
    // for its version resource.
    if (std::string fault = LauncherFault(path); !fault.empty())
        return Fail(kExitInput, file + " " + fault + ", so it is not the Kuvaro launcher: every launcher that "
                                "updates itself would replace itself with it; give the built " + kLauncherFileName);
    return {};
}

}  // namespace kuvaro::publish
