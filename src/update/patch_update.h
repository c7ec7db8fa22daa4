// A program file made from the installed one and a published patch, for a
// launcher built to apply patches (KUVARO_PATCHES). The patch is a saving,
// never a requirement: whatever keeps it from making the published file
// sends the refresh on to the full archive in the same attempt, without a
// box.
#pragma once

#include <string>

#include "integrity/statement.h"
#include "update/refresh_file.h"

namespace kuvaro {

// Whether this launcher was built to apply patches; defined by the build's
// patches setting object (kuvaro_patches_object).
bool PatchesBuilt();

enum class PatchOutcome {
    kApplied,   // the staging file holds the checked result, closed
    kFallBack,  // no patch, or none that made the published file: the archive instead
    kStopped,   // the window was closed meanwhile: nothing to install
};

// What the result of a patch must be.
struct PatchedFileCheck {
    std::string publishedDigest;           // the digest text fetched for the file
    const Statement* signedFile = nullptr; // with release keys: the checked statement
};

// Asks for PatchToAsk(name, installedDigest, ...) under the run's base
// address, once, and applies it as it arrives into the existing file
// `stagingPath`: the installed file `target` read by position, memory
// bounded whatever the sizes, never more written than the result's size
// (the signed size with release keys). kApplied only for a result with the
// published digest, and the signed size and SHA-256 where a statement is
// given; the target is opened for reading only, and closed on return. On
// kFallBack the staging file may hold part of a result: the caller deletes
// it before anything else. The reason is traced. Runs on the update worker.
PatchOutcome ApplyPublishedPatch(const RefreshRun& run, const char* name, const wchar_t* target,
                                 const std::string& installedDigest, const PatchedFileCheck& check,
                                 const wchar_t* stagingPath);

}  // namespace kuvaro
