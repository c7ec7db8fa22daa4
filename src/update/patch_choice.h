// Which patch a launcher built to apply patches asks for, and whether what a
// patch made may take the installed file's place. Pure: no I/O, built
// natively too.
#pragma once

#include <cstdint>
#include <string>

#include "integrity/content_digests.h"
#include "integrity/statement.h"

namespace kuvaro {

// The published name of the patch to ask for, under the same base address
// as the archive: PatchName(programFile, installedDigest) when the installed
// file's digest text is a digest (a missing or unreadable file has none) and
// differs from the published one. Empty when no patch is to be asked for.
std::string PatchToAsk(const std::string& programFile, const std::string& installedDigest,
                       const std::string& publishedDigest);

// The most a patch's result may be: its declared size, which the applier
// never passes, held to the signed size where a statement was checked.
// False when the declared size is not the signed one: such a patch cannot
// make the signed file, and is refused before a byte is written.
bool PatchResultAllowed(std::uint64_t declaredSize, const Statement* signedFile);

enum class PatchVerdict {
    kAccepted,
    kDamaged,         // the applier refused the patch or the old file (its code is traced)
    kDigestMismatch,  // the result is not the file the digest text names
    kNotSigned,       // the published digest, but not the signed size and SHA-256
};

// Judges a patch's result: `applied` is the applier's code (kPatchOk when
// it finished whole), `result` the digests of every byte it wrote, and
// `signedFile` the checked statement where the launcher has release keys.
PatchVerdict JudgePatchedFile(int applied, const ContentDigests& result, const std::string& publishedDigest,
                              const Statement* signedFile);

// A word for the trace: "damaged", "digest mismatch", "not the signed file".
const char* PatchVerdictText(PatchVerdict verdict);

}  // namespace kuvaro
