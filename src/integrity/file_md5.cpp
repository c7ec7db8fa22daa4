#include "integrity/file_md5.h"

#include <memory>
#include <new>

#include "integrity/md5.h"
#include "platform/unique_handle.h"

namespace kuvaro {
namespace {

// Under Wine every ReadFile is a round trip to the wineserver, so the read
// count, not the digest, set the time: 1 KiB reads made a 256 MiB file take
// twice as long as md5sum. From 64 KiB to 1 MiB the time is flat within the
// noise, and 256 KiB sits in the middle of it.
constexpr DWORD kReadBlockBytes = 256 * 1024;
// Used only when the block cannot be had: the digest must still come out.
constexpr DWORD kFallbackBlockBytes = 4096;

}  // namespace

std::string ComputeFileMd5Hex(const wchar_t* path) {
    unsigned char digest[kMd5DigestBytes] = {};

    // Sharing reads only: nobody may write to or delete the file while it is
    // digested, and a file someone is still writing is treated as unreadable.
    UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) {
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kReadBlockBytes]);
        unsigned char fallback[kFallbackBlockBytes];
        unsigned char* const buffer = block ? block.get() : fallback;
        const DWORD bufferBytes = block ? kReadBlockBytes : kFallbackBlockBytes;

        Md5Context context;
        Md5Init(context);
        DWORD got = 0;
        while (::ReadFile(file.get(), buffer, bufferBytes, &got, nullptr) && got != 0)
            Md5Update(context, buffer, got);
        Md5Final(digest, context);
        file.reset();
    }
    return Md5DigestToHex(digest);
}

}  // namespace kuvaro
