// A program file unpacked into its staging file while its archive arrives,
// for a launcher with release keys. Stored first and unpacked after, as the
// launcher without keys does it, the archive's bytes would cross the disk
// twice and the SHA-256 could only start once the download had ended; here
// the unpack and both digests run while the bytes come in. Of an archive
// it accepts, the unpack makes the same bytes that zlib's gzread makes of
// the stored archive; a damaged one it refuses whole, where the digest
// check refuses what gzread left.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "http/download.h"
#include "integrity/gzip_stream.h"
#include "platform/unique_handle.h"
#include "update/launcher_results.h"
#include "update/unpacked_content.h"

namespace kuvaro {

class StreamedUnpack final : public BodyTarget {
public:
    // The download's error once the unpacked bytes would pass the limit: a
    // code of the launcher's own, never one a failed write leaves.
    static constexpr std::int32_t kPastLimit = kPastUnpackLimit;
    // For callers that know no size to hold the file to.
    static constexpr std::uint64_t kNoLimit = UINT64_MAX;

    // Empties the existing file at `path` and writes the unpacked bytes
    // there, at most `limit` of them: the piece that would pass it is not
    // written and fails the download with kPastLimit, so an archive that
    // inflates without end never fills the disk. Should the file not open,
    // the first piece fails the download with the system's error.
    StreamedUnpack(const wchar_t* path, std::uint64_t limit);
    // Goes on from `point` in the file at `path`, which holds exactly the
    // `point.unpacked` bytes written up to it: they are digested again (the
    // digests' running states are the system's, not ours to save), then the
    // archive's bytes after `point.offset` are unpacked after them. error()
    // is not 0 when the file could not be read or zlib refused the point.
    StreamedUnpack(const wchar_t* path, std::uint64_t limit, const GzipPoint& point);
    StreamedUnpack(const StreamedUnpack&) = delete;
    StreamedUnpack& operator=(const StreamedUnpack&) = delete;

    // A damaged archive is taken to its end all the same: it is refused as
    // a whole, the way a stored one fails its digest after the download.
    bool Put(const char* data, std::size_t size) override;
    std::int32_t error() const override { return error_; }

    enum class Result {
        kUnpacked,
        kDamaged,     // damaged or cut gzip data: what was written is no file
        kHashFailed,  // CNG failed; the SHA-256 is unknown
    };
    // From now on `saver` is handed a point after each `every` bytes
    // unpacked, once the file holds them on the disk (flushed first).
    void SavePoints(std::uint64_t every, GzipStream::Saver saver);

    // After a download that succeeded: closes the file and waits for the
    // digests of every byte written.
    Result Finish(ContentDigests& digests);

private:
    bool Digest(std::uint64_t bytes);
    void Write(const unsigned char* data, std::size_t length);

    UniqueFile file_;
    std::int32_t error_;  // right after file_: set from its opening
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    bool damaged_ = false;
    UnpackedContent content_;
    GzipStream gzip_;  // last: its output uses the members above
};

}  // namespace kuvaro
