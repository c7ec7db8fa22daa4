#include "update/archive_arrival.h"

#include "diag/trace.h"
#include "http/download.h"
#include "integrity/md5.h"
#include "platform/last_error.h"
#include "update/ahead_record.h"
#include "update/arrival_attempt.h"
#include "update/patch_update.h"
#include "update/refresh_file.h"
#include "update/resumed_archive.h"
#include "update/retry.h"
#include "update/staging_file.h"
#include "update/streamed_unpack.h"
#include "update/temp_file.h"

namespace kuvaro {
namespace {

// Runs `attempt` (a download result, 0 for success) until it succeeds, the
// window is closed, or `sort` says its result ends the arrival. Also after
// a download that completed: nothing is installed for a window that is gone.
template <typename Attempt, typename Sort>
ArrivalOutcome Retrying(const RefreshRun& run, Attempt attempt, Sort sort) {
    ArrivalOutcome outcome = {ArrivalResult::kDone, 0};
    RetryWhileRunning(run.window, run.running, run.context, [&] {
        const std::int32_t result = attempt();
        const AttemptEnd end = sort(result);
        if (!end.ends) return result;
        outcome = end.outcome;
        return std::int32_t{0};
    });
    if (!run.running->load()) return {ArrivalResult::kStopped, 0};
    return outcome;
}

// A stored archive's attempts end early for an answer that it is not
// published, and with `endsAtFullDisk` for a full disk.
template <typename Attempt>
ArrivalOutcome StoreRetrying(const ArchiveRequest& request, Attempt attempt, bool endsAtFullDisk = false) {
    return Retrying(*request.run, attempt, [&](std::int32_t result) {
        return SortStoreAttempt(result, request.mayBeUnpublished, endsAtFullDisk);
    });
}

class WholeStored final : public StoredArrival {
public:
    explicit WholeStored(const ArchiveRequest& request) : request_(request) {}
    ArrivalOutcome Bring() override {
        const RefreshRun& run = *request_.run;
        return StoreRetrying(request_, [&] {
            return DownloadToFile(request_.url.c_str(), request_.archive->path(), run.sink, run.context);
        });
    }
    const wchar_t* stored() const override { return request_.archive->path(); }

private:
    const ArchiveRequest& request_;
};

// Each attempt keeps the bytes the one before left in the stored archive.
class GoingOnStored final : public StoredArrival {
public:
    explicit GoingOnStored(const ArchiveRequest& request) : request_(request) {}
    ArrivalOutcome Bring() override {
        const RefreshRun& run = *request_.run;
        return StoreRetrying(request_, [&] {
            return DownloadFileResuming(request_.url.c_str(), request_.archive->path(), state_, run.sink,
                                        run.context);
        });
    }
    const wchar_t* stored() const override { return request_.archive->path(); }

private:
    const ArchiveRequest& request_;
    ResumeState state_;
};

// The archive kept beside the targets: a window closed meanwhile leaves it
// for the next start to go on with, and so does a full disk with
// `keptAtFullDisk`; anything else ends it once this goes.
class KeptStored final : public StoredArrival {
public:
    KeptStored(const ArchiveRequest& request, const std::string& pointName, bool keptAtFullDisk)
        : request_(request),
          kept_(request.run->stagingFolder.c_str(), pointName, request.digestText),
          keptAtFullDisk_(keptAtFullDisk) {}
    ~KeptStored() override {
        if (kept_.ready() && !stopped_) kept_.Remove();
    }
    bool ready() const { return kept_.ready(); }

    ArrivalOutcome Bring() override {
        if (kept_.resumedAt() != 0)
            Trace("%s: going on with the archive from byte %llu", request_.name,
                  static_cast<unsigned long long>(kept_.resumedAt()));
        const RefreshRun& run = *request_.run;
        const ArrivalOutcome outcome = StoreRetrying(
            request_, [&] { return kept_.Download(request_.url.c_str(), run.sink, run.context); }, keptAtFullDisk_);
        stopped_ = outcome.result == ArrivalResult::kStopped ||
                   (outcome.result == ArrivalResult::kDiskFull && KeptAtFullDisk());
        return outcome;
    }
    const wchar_t* stored() const override { return kept_.path(); }
    void DidNotFit() override {
        if (KeptAtFullDisk()) stopped_ = true;
    }

private:
    // Only bytes a point counts are worth the room they take on a full disk.
    bool KeptAtFullDisk() const { return keptAtFullDisk_ && kept_.HasPoint(); }

    const ArchiveRequest& request_;
    KeptArchive kept_;
    bool keptAtFullDisk_;
    bool stopped_ = false;
};

// The staging file of an unpack made within the run, with its error read
// at once should none be had.
class OwnStaging {
protected:
    explicit OwnStaging(const ArchiveRequest& request)
        : staging_(request.run->stagingFolder.c_str()),
          createError_(staging_.created() ? 0 : LastErrorOr(ERROR_CANNOT_MAKE)) {}
    StagingFile staging_;
    std::uint32_t createError_;
};

template <typename Attempt>
ArrivalOutcome UnpackRetrying(const ArchiveRequest& request, StreamedUnpack*& unpack, Attempt attempt) {
    return Retrying(*request.run, attempt, [&](std::int32_t result) {
        return SortUnpackAttempt(result, unpack->error(), request.mayBeUnpublished);
    });
}

// Every attempt starts the unpack again, the last attempt's file closed
// before it is emptied.
class WholeUnpacked final : private OwnStaging, public UnpackedArrival {
public:
    explicit WholeUnpacked(const ArchiveRequest& request) : OwnStaging(request), request_(request) {}
    ArrivalOutcome Bring() override {
        if (!staging_.created()) return {ArrivalResult::kWriteFailed, createError_};
        const RefreshRun& run = *request_.run;
        StreamedUnpack* unpack = nullptr;
        return UnpackRetrying(request_, unpack, [&] {
            fresh_.reset();
            fresh_.reset(new StreamedUnpack(staging_.path(), request_.signedSize));
            unpack = fresh_.get();
            return DownloadToTarget(request_.url.c_str(), *unpack, run.sink, run.context);
        });
    }
    StagingFile& staging() override { return staging_; }
    StreamedUnpack::Result Finish(ContentDigests& digests) override { return fresh_->Finish(digests); }

private:
    const ArchiveRequest& request_;
    std::unique_ptr<StreamedUnpack> fresh_;
};

// Goes on with `resumed` under `state` until the unpack is whole.
ArrivalOutcome BringResumed(const ArchiveRequest& request, ResumedUnpack& resumed, ResumeState& state) {
    const RefreshRun& run = *request.run;
    StreamedUnpack* unpack = nullptr;
    return UnpackRetrying(request, unpack, [&] {
        const std::int32_t result = DownloadResuming(request.url.c_str(), resumed, state, run.sink, run.context);
        unpack = &resumed.unpack();
        return result;
    });
}

// Each attempt goes on where the last one was cut, within the run.
class GoingOnUnpacked final : private OwnStaging, public UnpackedArrival {
public:
    // Held to the signed size: an archive that inflates past it is not the
    // signed file, and is stopped before it can fill the disk.
    explicit GoingOnUnpacked(const ArchiveRequest& request)
        : OwnStaging(request), request_(request), resumed_(staging_.path(), request.signedSize) {}
    ArrivalOutcome Bring() override {
        if (!staging_.created()) return {ArrivalResult::kWriteFailed, createError_};
        return BringResumed(request_, resumed_, state_);
    }
    StagingFile& staging() override { return staging_; }
    StreamedUnpack::Result Finish(ContentDigests& digests) override { return resumed_.unpack().Finish(digests); }

private:
    const ArchiveRequest& request_;
    ResumedUnpack resumed_;
    ResumeState state_;
};

// The unpack kept beside the targets, so that a start after a close or a
// hard end goes on with it. Installed, refused or not to be had, there is
// nothing to go on from (the output goes with its staging file).
class KeptUnpacked final : public UnpackedArrival {
public:
    KeptUnpacked(const ArchiveRequest& request, const std::string& pointName, bool keptAtFullDisk)
        : request_(request),
          kept_(request.run->stagingFolder.c_str(), pointName, request.digestText,
                Md5HexOf(request.statementText->data(), request.statementText->size()), request.signedSize),
          keptAtFullDisk_(keptAtFullDisk) {}
    bool ready() const { return kept_.ready(); }

    ArrivalOutcome Bring() override {
        if (kept_.resumedAt() != 0)
            Trace("%s: going on with the unpack from byte %llu", request_.name,
                  static_cast<unsigned long long>(kept_.resumedAt()));
        const ArrivalOutcome outcome = BringResumed(request_, kept_.target(), kept_.state());
        // The point never counts bytes the disk was not given, so what a
        // full disk cut is as sound to go on from as what a stop cut; with
        // no point yet, nothing is worth the room.
        if (outcome.result == ArrivalResult::kStopped ||
            (keptAtFullDisk_ && outcome.result == ArrivalResult::kDiskFull && kept_.HasPoint()))
            kept_.Keep();
        else
            kept_.Remove();
        return outcome;
    }
    StagingFile& staging() override { return kept_.output(); }
    StreamedUnpack::Result Finish(ContentDigests& digests) override {
        return kept_.target().unpack().Finish(digests);
    }

private:
    const ArchiveRequest& request_;
    KeptUnpack kept_;
    bool keptAtFullDisk_;
};

// The published patch (ApplyPublishedPatch), tried once.
class PublishedPatch final : public PatchStep {
public:
    PatchStepResult Apply(const PatchRequest& request, const wchar_t* stagingPath) const override {
        PatchedFileCheck check;
        check.publishedDigest = request.publishedDigest;
        check.signedFile = request.signedFile;
        switch (ApplyPublishedPatch(*request.run, request.name, request.target, request.installedDigest, check,
                                    stagingPath)) {
        case PatchOutcome::kApplied:
            return PatchStepResult::kApplied;
        case PatchOutcome::kStopped:
            return PatchStepResult::kStopped;
        case PatchOutcome::kFallBack:
            break;
        }
        return PatchStepResult::kFallBack;
    }
};

const PublishedPatch kPublishedPatch{};

// One class for the four builds: kept across starts (falling back to going
// on within the run where nothing can be kept) or whole, with or without
// the patch first; and for the downloads made ahead, whose points go under
// names of their own.
class BuildWay final : public ArrivalWay {
public:
    BuildWay(bool keep, bool patch, const char* pointPrefix = "", bool keptAtFullDisk = false)
        : keep_(keep), patch_(patch), keptAtFullDisk_(keptAtFullDisk), pointPrefix_(pointPrefix) {}

    std::unique_ptr<StoredArrival> Stored(const ArchiveRequest& request) const override {
        if (!keep_) return std::unique_ptr<StoredArrival>(new WholeStored(request));
        std::unique_ptr<KeptStored> kept(new KeptStored(request, PointName(request.name), keptAtFullDisk_));
        if (kept->ready()) return kept;
        kept.reset();
        return std::unique_ptr<StoredArrival>(new GoingOnStored(request));
    }

    std::unique_ptr<UnpackedArrival> Unpacked(const ArchiveRequest& request) const override {
        if (!keep_) return std::unique_ptr<UnpackedArrival>(new WholeUnpacked(request));
        std::unique_ptr<KeptUnpacked> kept(new KeptUnpacked(request, PointName(request.name), keptAtFullDisk_));
        if (kept->ready()) return kept;
        kept.reset();
        return std::unique_ptr<UnpackedArrival>(new GoingOnUnpacked(request));
    }

    const PatchStep* Patch() const override { return patch_ ? &kPublishedPatch : nullptr; }
    bool KeepsAcrossStarts() const override { return keep_; }
    void DropKept(const wchar_t* folder, const char* name) const override {
        if (keep_) KeptArchive::Drop(folder, PointName(name));
    }

private:
    std::string PointName(const char* name) const { return pointPrefix_ + name; }

    bool keep_;
    bool patch_;
    bool keptAtFullDisk_;
    std::string pointPrefix_;
};

}  // namespace

const ArrivalWay& ArrivalOf(bool keepAcrossStarts, bool patchFirst) {
    static const BuildWay ways[2][2] = {{BuildWay(false, false), BuildWay(false, true)},
                                        {BuildWay(true, false), BuildWay(true, true)}};
    return ways[keepAcrossStarts ? 1 : 0][patchFirst ? 1 : 0];
}

const ArrivalWay& WholeArrival() { return ArrivalOf(false, false); }

const ArrivalWay& AheadArrival(bool patchFirst) {
    static const BuildWay ways[2] = {BuildWay(true, false, kAheadPointPrefix, true),
                                     BuildWay(true, true, kAheadPointPrefix, true)};
    return ways[patchFirst ? 1 : 0];
}

void ArrivalWay::DropKept(const wchar_t* folder, const char* name) const {
    if (KeepsAcrossStarts()) KeptArchive::Drop(folder, name);
}

std::unique_ptr<UnpackedArrival> ArrivalWay::KeptCopy(const ArchiveRequest&) const { return nullptr; }

}  // namespace kuvaro
