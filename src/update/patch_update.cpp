#include "update/patch_update.h"

#include <cstdint>
#include <memory>

#include "diag/trace.h"
#include "http/download.h"
#include "integrity/binary_patch.h"
#include "integrity/md5.h"
#include "platform/unique_handle.h"
#include "update/launcher_results.h"
#include "update/patch_choice.h"
#include "update/unpacked_content.h"

namespace kuvaro {
namespace {

// The download's result once the patch has been refused on the way: the
// applier's reason is kept apart, this only ends the request.
constexpr std::int32_t kPatchRefused = kPatchRefusedOnTheWay;
// ReadFile takes a DWORD count; the applier asks for far less at a time.
constexpr std::size_t kMaxReadBytes = 1u << 30;

// The installed file, read by position and never written.
class InstalledFile final : public PatchOldFile {
public:
    explicit InstalledFile(const wchar_t* path)
        // Shared for reading as the digest of it was taken: a client that
        // runs from it does not keep the patch from being applied.
        : file_(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr)),
          // Taken at once: the size query below may change the last error.
          error_(file_ ? 0 : ::GetLastError()) {
        LARGE_INTEGER size;
        if (file_ && ::GetFileSizeEx(file_.get(), &size)) size_ = static_cast<std::uint64_t>(size.QuadPart);
        else file_.reset();
    }

    bool opened() const { return static_cast<bool>(file_); }
    // A first install has no file to patch: nothing worth a trace.
    bool missing() const { return error_ == ERROR_FILE_NOT_FOUND || error_ == ERROR_PATH_NOT_FOUND; }

    bool ReadAt(std::uint64_t offset, unsigned char* into, std::size_t length) override {
        while (length > 0) {
            const DWORD want = static_cast<DWORD>(length < kMaxReadBytes ? length : kMaxReadBytes);
            OVERLAPPED at = {};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            // A file cut short since its digest reads fewer bytes: refused,
            // and the archive follows.
            if (!::ReadFile(file_.get(), into, want, &got, &at) || got == 0) return false;
            offset += got;
            into += got;
            length -= got;
        }
        return true;
    }

    std::uint64_t size() const override { return size_; }

private:
    UniqueFile file_;
    DWORD error_;
    std::uint64_t size_ = 0;
};

// The staging file, written in order and digested as it is written: the
// MD5 alone where the digest text is the whole check, both digests where a
// statement is (the SHA-256 on a thread of its own, as for an archive).
class StagingWriter final : public PatchSink {
public:
    StagingWriter(const wchar_t* path, bool signedFile)
        : file_(::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr)),
          signedFile_(signedFile) {
        Md5Init(md5_);
    }

    bool opened() const { return static_cast<bool>(file_); }

    bool Write(const unsigned char* data, std::size_t length) override {
        DWORD written = 0;
        if (!::WriteFile(file_.get(), data, static_cast<DWORD>(length), &written, nullptr) || written != length) {
            error_ = ::GetLastError();
            return false;
        }
        if (signedFile_) {
            content_.Unpacked(data, length);
        } else {
            Md5Update(md5_, data, length);
            size_ += length;
        }
        return true;
    }

    // Closes the file, then waits for the digests of every byte written.
    bool Finish(ContentDigests& digests) {
        file_.reset();
        if (signedFile_) return content_.Finish(digests);
        unsigned char digest[kMd5DigestBytes];
        Md5Final(digest, md5_);
        digests.md5Text = Md5DigestToHex(digest);
        digests.size = size_;
        return true;
    }

    DWORD error() const { return error_; }

private:
    UniqueFile file_;
    bool signedFile_;
    DWORD error_ = 0;
    Md5Context md5_;
    std::uint64_t size_ = 0;
    UnpackedContent content_;
};

// The patch's body handed to the applier as it arrives; a patch refused on
// the way ends the download at once instead of being read to its end.
class PatchBody final : public BodyTarget {
public:
    PatchBody(PatchApplier& applier, const Statement* signedFile) : applier_(applier), signedFile_(signedFile) {}

    bool Put(const char* data, std::size_t size) override {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        // The header alone first: with release keys its result size is held
        // to the signed one before the applier may write a byte.
        if (headerBytes_ < kPatchHeaderBytes && Going()) {
            const std::size_t missing = kPatchHeaderBytes - headerBytes_;
            const std::size_t part = size < missing ? size : missing;
            applied_ = applier_.Feed(bytes, part);
            headerBytes_ += part;
            bytes += part;
            size -= part;
            if (headerBytes_ == kPatchHeaderBytes && applied_ == kPatchOk &&
                !PatchResultAllowed(applier_.resultSize(), signedFile_))
                sizeRefused_ = true;
        }
        if (size > 0 && Going()) applied_ = applier_.Feed(bytes, size);
        return Going();
    }

    std::int32_t error() const override { return kPatchRefused; }

    int applied() const { return applied_; }
    bool sizeRefused() const { return sizeRefused_; }

private:
    bool Going() const { return applied_ == kPatchOk && !sizeRefused_; }

    PatchApplier& applier_;
    const Statement* signedFile_;
    int applied_ = kPatchOk;
    std::size_t headerBytes_ = 0;
    bool sizeRefused_ = false;
};

}  // namespace

PatchOutcome ApplyPublishedPatch(const RefreshRun& run, const char* name, const wchar_t* target,
                                 const std::string& installedDigest, const PatchedFileCheck& check,
                                 const wchar_t* stagingPath) {
    const std::string patchName = PatchToAsk(name, installedDigest, check.publishedDigest);
    if (patchName.empty()) return PatchOutcome::kFallBack;
    InstalledFile installed(target);
    StagingWriter staging(stagingPath, check.signedFile != nullptr);
    if (installed.missing()) return PatchOutcome::kFallBack;
    if (!installed.opened() || !staging.opened()) {
        Trace("%s: no patch applied, %s", name,
              installed.opened() ? "staging file not writable" : "installed file not readable");
        return PatchOutcome::kFallBack;
    }
    PatchApplier applier(installed, staging);
    PatchBody body(applier, check.signedFile);
    // One attempt: a patch that does not come at once costs no more waiting
    // than the archive that follows it would.
    const std::string url = run.baseAddress + patchName;
    const std::int32_t result = DownloadToTarget(url.c_str(), body, run.sink, run.context);
    if (!run.running->load()) return PatchOutcome::kStopped;
    if (result == kHttpNotFound) {
        Trace("%s: no patch from %s", name, installedDigest.c_str());
        return PatchOutcome::kFallBack;
    }
    if (body.sizeRefused()) {
        Trace("%s: patch from %s makes a file of another size", name, installedDigest.c_str());
        return PatchOutcome::kFallBack;
    }
    if (result != 0 && body.applied() == kPatchOk) {
        Trace("%s: patch from %s not fetched, error=0x%08lx", name, installedDigest.c_str(),
              static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
        return PatchOutcome::kFallBack;
    }
    const int applied = body.applied() != kPatchOk ? body.applied() : applier.Finish();
    ContentDigests digests;
    if (!staging.Finish(digests)) {
        Trace("%s: patch result not digested", name);
        return PatchOutcome::kFallBack;
    }
    const PatchVerdict verdict = JudgePatchedFile(applied, digests, check.publishedDigest, check.signedFile);
    if (verdict != PatchVerdict::kAccepted) {
        Trace("%s: patch from %s refused, %s (code %d, error=%lu)", name, installedDigest.c_str(),
              PatchVerdictText(verdict), applied, static_cast<unsigned long>(staging.error()));
        return PatchOutcome::kFallBack;
    }
    Trace("%s: patched from %s", name, installedDigest.c_str());
    return PatchOutcome::kApplied;
}

}  // namespace kuvaro
