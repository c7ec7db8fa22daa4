// How a program file's archive reaches the disk: whole at each attempt,
// going on within the run from where an attempt was cut, or kept beside
// the targets so that the next start goes on with it. The build chooses
// the way once (ArrivalWay), as it chooses the verifier; the refresh asks
// every way the same question and gets one small outcome back. A patch
// from the installed file is a step the way may try before the archive.
// Runs on the update worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "integrity/statement.h"
#include "update/streamed_unpack.h"

namespace kuvaro {

struct RefreshRun;
class StagingFile;
class TempFile;

enum class ArrivalResult {
    kDone,            // every byte is in: the product may be checked
    kNotPublished,    // a 404 for a file the service may leave out
    kDiskFull,        // a write met a full disk; fetching again would fill it again
    kPastSignedSize,  // the unpack would have passed the statement's size, and was stopped
    kStopped,         // the window was closed: nothing to install, nothing to tell
    kWriteFailed,     // a file to write could not be had, or a write failed for good
};

struct ArrivalOutcome {
    ArrivalResult result;
    std::uint32_t error;  // the system's error behind kDiskFull and kWriteFailed, else 0
};

// One program file's archive, as the refresh knows it once the digest text
// (and, with release keys, the statement) has been checked. Owned by the
// refresh; outlives the arrival made for it.
struct ArchiveRequest {
    const RefreshRun* run = nullptr;
    const char* name = nullptr;
    std::string url;
    std::string digestText;
    bool mayBeUnpublished = false;  // FileRules::MayBeUnpublished
    // Without release keys: where a whole archive is stored.
    const TempFile* archive = nullptr;
    // With release keys: the checked statement's text, and the size it signs.
    const std::string* statementText = nullptr;
    std::uint64_t signedSize = 0;
};

// An archive stored as it came, for a launcher without release keys: the
// verifier unpacks and checks it once it is whole.
class StoredArrival {
public:
    virtual ~StoredArrival() = default;
    // Fetches the archive, each failed attempt tried again after the pause
    // while the window is open.
    virtual ArrivalOutcome Bring() = 0;
    // After kDone: the stored archive, which lives as long as this.
    virtual const wchar_t* stored() const = 0;
    // What the archive was unpacked to did not fit on the disk. A way that
    // goes on after a full disk keeps the archive for a later run.
    virtual void DidNotFit() {}
};

// An archive unpacked into a staging file beside the target while it
// arrives, for a launcher with release keys, held to the signed size.
class UnpackedArrival {
public:
    virtual ~UnpackedArrival() = default;
    // As StoredArrival::Bring.
    virtual ArrivalOutcome Bring() = 0;
    // The staging file the archive is unpacked into; created() false when
    // none could be had (Bring then ends in kWriteFailed).
    virtual StagingFile& staging() = 0;
    // After kDone: closes the file and hands over the digests of every byte
    // in it, as StreamedUnpack::Finish. An arrival that makes no request (a
    // copy kept ready beforehand) may digest the file here instead.
    virtual StreamedUnpack::Result Finish(ContentDigests& digests) = 0;
};

// What a patch step made of the installed file.
enum class PatchStepResult {
    kApplied,   // the staging file holds the checked result, closed
    kFallBack,  // no patch, or none that made the published file: the archive instead
    kStopped,   // the window was closed meanwhile
};

// What the result of a patch must be.
struct PatchRequest {
    const RefreshRun* run = nullptr;
    const char* name = nullptr;
    const wchar_t* target = nullptr;
    std::string installedDigest;
    std::string publishedDigest;
    const Statement* signedFile = nullptr;  // with release keys: the checked statement
};

// A step tried before the archive: a published patch from the installed file.
class PatchStep {
public:
    // Applies it into `stagingPath` (an existing file); on kFallBack the
    // caller deletes that file before anything else.
    virtual PatchStepResult Apply(const PatchRequest& request, const wchar_t* stagingPath) const = 0;

protected:
    ~PatchStep() = default;
};

// The ways a build lets an archive arrive, chosen once.
class ArrivalWay {
public:
    virtual std::unique_ptr<StoredArrival> Stored(const ArchiveRequest& request) const = 0;
    virtual std::unique_ptr<UnpackedArrival> Unpacked(const ArchiveRequest& request) const = 0;
    // The step tried before the archive; null: the archive alone.
    virtual const PatchStep* Patch() const = 0;
    // Whether an arrival may leave something beside the targets for a later
    // start: the sweep keeps it, and a file found current drops it.
    virtual bool KeepsAcrossStarts() const = 0;
    // Deletes what an arrival of this way kept in `folder` for program file
    // `name`, found current: the kept archive and its point, where the way
    // keeps any.
    virtual void DropKept(const wchar_t* folder, const char* name) const;
    // A copy of the published file made ready before the run (fetched ahead
    // of its release's switch), checked like any arrival but making no
    // request: Bring is done at once and Finish digests the file. Tried
    // before the patch and the archive; null where there is none for
    // `request` (its name, digest text and, with keys, statement).
    virtual std::unique_ptr<UnpackedArrival> KeptCopy(const ArchiveRequest& request) const;

protected:
    ~ArrivalWay() = default;
};

// Kept across starts (going on within the run where nothing can be kept)
// or whole at each attempt; with the published patch first or without.
const ArrivalWay& ArrivalOf(bool keepAcrossStarts, bool patchFirst);
// Whole at each attempt, no patch: a launcher built with neither.
const ArrivalWay& WholeArrival();
// The way of a download made in the background ahead of a release's
// switch: kept across starts, its points under names of their own
// (AheadPointName) so that the live release's downloads never take them,
// the published patch first where `patchFirst` (the build's PatchesBuilt).
// A full disk ends it as any arrival, but what it has is kept for a later
// run, as at a stop: nobody is there to free the room, and the player who
// does should not pay for the bytes again.
const ArrivalWay& AheadArrival(bool patchFirst);
// The way this launcher was built with (ResumeBuilt, PatchesBuilt); defined
// apart (built_arrival.cpp), so that only a program that links the build's
// settings asks for it.
const ArrivalWay& BuiltArrival();

}  // namespace kuvaro
