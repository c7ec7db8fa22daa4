/*
 * Puts the pointer to a staged release in place under the web root, and takes it away again.
 * Publishing writes a small text naming the staged address, with a signed statement about that
 * text when there is a key. Withdrawing reads the pointer, deletes it through the shared removal
 * function, then deletes the release folder it named unless players may already depend on it. In a
 * dry run the same decisions are made and reported, but these functions delete nothing.
 */
#include "publish/staging.h"

#include <system_error>

#include "common/no_follow.h"
#include "common/sha256_stream.h"
#include "common/staged_pointer.h"
#include "layout/published_layout.h"
#include "layout/release_folder.h"
#include "layout/staged_release.h"
#include "publish/live_release.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;

Failure PublishStagedPointer(const fs::path& webRoot, const std::string& stagedAddress, const Signing& signing,
                             std::ostream& out) {
    if (Failure failure = EnsureFolder(webRoot / kResourceInfoFolder, signing.dryRun)) return failure;
    const std::string text = StagedReleaseText(stagedAddress);
    // The statement covers the size and SHA-256 of the very string written below, so both must
    // come from the same text. It goes first: if signing fails, the function returns with the
    // pointer file untouched.
    if (signing.key) {
        Sha256 sha256{};
        if (!tools::Sha256OfBytes(text, sha256)) return Fail(kExitInternal, "SHA-256 of the staged pointer failed");
        if (Failure failure = PublishStatement(signing, tools::StagedPointerStatementPath(webRoot),
                                               StagedReleasePath(), text.size(), sha256))
            return failure;
    }
    const fs::path target = tools::StagedPointerPath(webRoot);
    bool changed = false;
    if (Failure failure = PublishSmallFile(target, text, changed, signing.dryRun)) return failure;
    out << "staged pointer: " << (!changed ? "unchanged" : signing.dryRun ? "would be written" : "written") << " ("
        << target.string() << ")" << (signing.key && signing.dryRun ? ", signed" : "") << "\n";
    out << "staged: " << stagedAddress << "; the resource information is left as it was (promote the staged "
        << "release, or publish the same files without --stage, to switch)\n";
    return {};
}

// A file that is already absent is no error, so a repeated call succeeds and prints nothing.
Failure RemoveStagedPointer(const fs::path& webRoot, bool dryRun, const std::string& why, std::ostream& out) {
    bool removed = false;
    for (const fs::path& file : {tools::StagedPointerPath(webRoot), tools::StagedPointerStatementPath(webRoot)}) {
        std::error_code ec;
        if (dryRun) {
            removed = removed || fs::exists(file, ec);
            continue;
        }
        if (fs::remove(file, ec)) removed = true;
        if (ec) return Fail(kExitOutput, "cannot remove " + file.string() + ": " + ec.message());
    }
    if (removed) out << "staged pointer: " << (dryRun ? "would be removed" : "removed") << " (" << why << ")\n";
    return {};
}

Failure WithdrawStagedRelease(const fs::path& webRoot, bool dryRun, std::ostream& out) {
    // Read before the removal below, since the folder and release number are known only from the
    // pointer.
    const tools::StagedPointer staged = tools::ReadStagedPointer(webRoot);
    std::error_code ec;
    if (!staged.present && !fs::exists(tools::StagedPointerStatementPath(webRoot), ec)) {
        out << "nothing is staged (no " << tools::StagedPointerPath(webRoot).string() << ")\n";
        return {};
    }
    // The pointer goes before the folder, so a deletion that fails halfway does not leave it
    // naming a partial release.
    if (Failure failure = RemoveStagedPointer(webRoot, dryRun, "withdrawn", out)) return failure;
    const LiveRelease live = ReadLiveRelease(webRoot);
    if (staged.release == 0 || !fs::is_directory(staged.folder, ec)) return {};
    // With 7 staged, a live release of 7 or 9 keeps the folder, while a live 6 lets it be deleted.
    if (staged.release <= live.ReleaseUnder(staged.parent)) {
        out << ReleaseFolderName(staged.release) << ": kept (not above the release players are sent to)\n";
        return {};
    }
    // Its name stays counted as taken, so no later release is published
    // under it: caches may hold what launchers fetched of it.
    if (std::string problem = tools::RefuseLinkBelow(webRoot, staged.folder); !problem.empty())
        return Fail(kExitOutput, problem);
    if (!dryRun) fs::remove_all(staged.folder, ec);
    // In a dry run ec is still clear from the successful is_directory call, so this reports only a
    // failed remove_all.
    if (ec) return Fail(kExitOutput, "cannot remove " + staged.folder.string() + ": " + ec.message());
    out << ReleaseFolderName(staged.release) << ": " << (dryRun ? "would be removed" : "removed") << " ("
        << staged.folder.string() << ", staged and withdrawn)\n";
    return {};
}

}  // namespace kuvaro::publish
