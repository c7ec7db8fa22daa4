/*
 * Settles three questions about a patch: which name to request, whether its declared size may be
 * written, and whether the finished bytes may replace the installed file. Each answer depends on
 * the arguments alone; no state is kept between calls.
 */
#include "update/patch_choice.h"

#include "integrity/binary_patch.h"
#include "layout/patch_name.h"

namespace kuvaro {

std::string PatchToAsk(const std::string& programFile, const std::string& installedDigest,
                       const std::string& publishedDigest) {
    if (installedDigest == publishedDigest) return std::string();
    // Only a digest text names a patch: anything else would make a request
    // for a name no publication ever writes.
    std::string name = PatchName(programFile, installedDigest);
    // Only whether the name parses counts; what the parse puts here is not used.
    std::string named;
    return ParsePatchName(name, programFile, named) ? name : std::string();
}

bool PatchResultAllowed(std::uint64_t declaredSize, const Statement* signedFile) {
    // The cap holds with or without a statement; a size equal to it still passes.
    if (declaredSize > kMaxPatchFileBytes) return false;
    return signedFile == nullptr || declaredSize == signedFile->size;
}

PatchVerdict JudgePatchedFile(int applied, const ContentDigests& result, const std::string& publishedDigest,
                              const Statement* signedFile) {
    // Checked before the digests, which may cover only part of a result after a failed apply.
    if (applied != kPatchOk) return PatchVerdict::kDamaged;
    if (result.md5Text != publishedDigest) return PatchVerdict::kDigestMismatch;
    if (signedFile != nullptr && CheckContent(*signedFile, result.size, result.sha256) != StatementFault::kNone)
        return PatchVerdict::kNotSigned;
    return PatchVerdict::kAccepted;
}

const char* PatchVerdictText(PatchVerdict verdict) {
    switch (verdict) {
    case PatchVerdict::kAccepted:
        return "accepted";
    case PatchVerdict::kDamaged:
        return "damaged";
    case PatchVerdict::kDigestMismatch:
        return "digest mismatch";
    case PatchVerdict::kNotSigned:
        return "not the signed file";
    }
    return "unknown";
}

}  // namespace kuvaro
