#include "integrity/file_md5.h"

#include "integrity/md5.h"
#include "platform/unique_handle.h"

namespace kuvaro {
namespace {
constexpr DWORD kReadBufferBytes = 1024;
}

std::string ComputeFileMd5Hex(const char* path) {
    unsigned char digest[kMd5DigestBytes] = {};

    // Sharing reads only: nobody may write to or delete the file while it is
    // digested, and a file someone is still writing is treated as unreadable.
    UniqueFile file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) {
        Md5Context context;
        Md5Init(context);
        unsigned char buffer[kReadBufferBytes];
        DWORD got = 0;
        while (::ReadFile(file.get(), buffer, kReadBufferBytes, &got, nullptr) && got != 0)
            Md5Update(context, buffer, got);
        Md5Final(digest, context);
        file.reset();
    }
    return Md5DigestToHex(digest);
}

}  // namespace kuvaro
