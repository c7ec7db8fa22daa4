// A program file's archive fetched by attempts that go on from where the
// one before was cut, for a launcher built with resumed downloads
// (KUVARO_RESUME): into the stored archive without release keys, into the
// streamed unpack with them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <urlmon.h>

#include "http/resumed_download.h"
#include "update/resume_point.h"
#include "update/staging_file.h"
#include "update/streamed_unpack.h"

namespace kuvaro {

// Whether this launcher was built to resume downloads; defined by the
// build's resume setting object (kuvaro_resume_object).
bool ResumeBuilt();

// One attempt at the archive into the file at `path`, as DownloadToFile
// makes it, but keeping the bytes an earlier attempt with the same `state`
// left there when the server sends the rest. A file whose size is not what
// `state` says it holds (changed in between) is emptied and fetched whole.
std::int32_t DownloadFileResuming(const char* url, const wchar_t* path, ResumeState& state,
                                  IBindStatusCallback* sink, RequestContext* context);

// The stored archive of one program file kept beside the targets until it
// is installed or refused, so that a start after a close or a hard end goes
// on with it: the archive under a staging name, and its point (resume_point.h)
// under the name ResumePointNumber gives, rewritten every kSavePointBytes
// and at the end of each attempt that failed. A point never counts bytes the
// disk has not been given: the archive is flushed before each save, and a
// torn save is no point. Both go with the sweep when the point is unusable.
class KeptArchive {
public:
    static constexpr std::uint64_t kSavePointBytes = 4 * 1024 * 1024;

    // Takes up the point `folder` holds for `name` when it is for
    // `digestText` and its archive has the bytes it counts (cut to them);
    // any other point goes with its archive, and a new, empty archive is
    // made. Without a file to be had, ready() is false.
    KeptArchive(const wchar_t* folder, const std::string& name, const std::string& digestText);
    KeptArchive(const KeptArchive&) = delete;
    KeptArchive& operator=(const KeptArchive&) = delete;

    bool ready() const { return !archivePath_.empty(); }
    const wchar_t* path() const { return archivePath_.c_str(); }
    // Bytes the archive held when it was taken up.
    std::uint64_t resumedAt() const { return resumedAt_; }

    // One attempt, as DownloadFileResuming.
    std::int32_t Download(const char* url, IBindStatusCallback* sink, RequestContext* context);
    // Deletes the point, then the archive: once it is installed, refused or
    // no longer published.
    void Remove();
    // Whether a point is saved that a later start could go on from.
    bool HasPoint() const;

    // Deletes what `folder` keeps for `name`, a file found current.
    static void Drop(const wchar_t* folder, const std::string& name);

    // Called by the archive's writer with the bytes the file holds now.
    void Reached(HANDLE file, std::uint64_t taken);

private:
    void Save(std::uint64_t taken);

    std::wstring folder_;
    std::wstring pointPath_;
    std::wstring archivePath_;
    ResumePoint point_;
    ResumeState state_;
    std::uint64_t resumedAt_ = 0;
    std::uint64_t saved_ = 0;
};

// The streamed unpack of one archive across attempts: the inflate state,
// the digests and the file written so far outlive a cut attempt, and are
// made new (the file emptied) only when the archive must come whole.
class ResumedUnpack final : public ResumableTarget {
public:
    // Told of the unpack's save points, and when they no longer hold.
    class Keeper {
    public:
        virtual void Saved(const GzipPoint& point) = 0;
        virtual void StartedOver() = 0;

    protected:
        ~Keeper() = default;
    };

    // Nothing is opened until the first piece or StartOver; the unpack
    // writes to `path` (which outlives this) at most `limit` bytes.
    ResumedUnpack(const wchar_t* path, std::uint64_t limit) : path_(path), limit_(limit) {}
    // The same, each unpack it makes telling `keeper` its save points.
    ResumedUnpack(const wchar_t* path, std::uint64_t limit, Keeper* keeper)
        : path_(path), limit_(limit), keeper_(keeper) {}

    // Goes on with `unpack`, one taken up from a saved point.
    void GoOn(std::unique_ptr<StreamedUnpack> unpack);

    bool Put(const char* data, std::size_t size) override;
    std::int32_t error() const override { return unpack_ ? unpack_->error() : 0; }
    bool StartOver() override;

    // The unpack the bytes went to; made empty when none has come yet.
    StreamedUnpack& unpack();

private:
    void Made();

    const wchar_t* path_;
    std::uint64_t limit_;
    Keeper* keeper_ = nullptr;
    std::unique_ptr<StreamedUnpack> unpack_;
};

// The streamed unpack of one program file kept beside the targets, for a
// launcher with release keys built to resume, so that a start after a
// close or a hard end goes on with it: the output under a staging name,
// and its point (UnpackPoint) under the name ResumePointNumber gives,
// rewritten at the first block end after each kSavePointBytes unpacked,
// the output flushed first. Both go with the sweep when the point is
// unusable.
class KeptUnpack final : public ResumedUnpack::Keeper {
public:
    static constexpr std::uint64_t kSavePointBytes = 4 * 1024 * 1024;

    // Takes up the point `folder` holds for `name` when it is for
    // `digestText` and the statement whose MD5 text is `statement`, and its
    // output has the bytes it counts (cut to them, and digested again); any
    // other point goes with its output, and a new, empty output is made.
    // Without a file to be had, ready() is false.
    KeptUnpack(const wchar_t* folder, const std::string& name, const std::string& digestText,
               const std::string& statement, std::uint64_t limit);
    KeptUnpack(const KeptUnpack&) = delete;
    KeptUnpack& operator=(const KeptUnpack&) = delete;

    bool ready() const { return output_ != nullptr; }
    // The output, deleted when this goes unless Keep was called.
    StagingFile& output() { return *output_; }
    ResumedUnpack& target() { return *target_; }
    ResumeState& state() { return state_; }
    // The archive byte the unpack went on from; 0 for a new one.
    std::uint64_t resumedAt() const { return resumedAt_; }

    // Leaves the point and the output for the next start.
    void Keep() { output_->Keep(); }
    // Deletes the point; the output goes with this object (or was moved).
    void Remove();
    // Whether a point is saved that a later start could go on from.
    bool HasPoint() const;

    void Saved(const GzipPoint& point) override;
    void StartedOver() override;

private:
    std::wstring folder_;
    std::wstring pointPath_;
    UnpackPoint point_;
    ResumeState state_;
    std::unique_ptr<StagingFile> output_;
    std::unique_ptr<ResumedUnpack> target_;
    std::uint64_t resumedAt_ = 0;
};

}  // namespace kuvaro
