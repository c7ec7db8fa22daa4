#include "integrity/sha256.h"

#include <vector>

#include "platform/unique_handle.h"

namespace kuvaro {
namespace {
// Large reads: the file is a whole program just unpacked, often hundreds of
// MiB, and CNG's per-call cost is paid per block.
constexpr DWORD kReadBlockBytes = 256 * 1024;
// CNG takes lengths as ULONG; a longer range is fed in pieces.
constexpr std::size_t kMaxHashCallBytes = 1u << 30;
}  // namespace

Sha256Hasher::Sha256Hasher() {
    const CngFunctions* cng = Cng();
    if (cng == nullptr) return;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(cng->openAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return;
    algorithm_.reset(algorithm);
    // No object buffer of ours: CNG allocates it (Windows 7 and later).
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(cng->createHash(algorithm_.get(), &hash, nullptr, 0, nullptr, 0, 0))) return;
    hash_.reset(hash);
    ok_ = true;
}

void Sha256Hasher::Update(const void* data, std::size_t length) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (ok_ && length != 0) {
        const std::size_t piece = length < kMaxHashCallBytes ? length : kMaxHashCallBytes;
        ok_ = BCRYPT_SUCCESS(Cng()->hashData(hash_.get(), bytes, static_cast<ULONG>(piece), 0));
        bytes += piece;
        length -= piece;
    }
}

bool Sha256Hasher::Finish(Sha256& digest) {
    if (ok_) ok_ = BCRYPT_SUCCESS(Cng()->finishHash(hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
    const bool finished = ok_;
    ok_ = false;
    hash_.reset();
    return finished;
}

bool Sha256Of(const std::string& bytes, Sha256& digest) {
    Sha256Hasher hasher;
    hasher.Update(bytes.data(), bytes.size());
    return hasher.Finish(digest);
}

bool ComputeFileSha256(const wchar_t* path, std::uint64_t& size, Sha256& digest) {
    UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    Sha256Hasher hasher;
    std::vector<unsigned char> buffer(kReadBlockBytes);
    size = 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.data(), kReadBlockBytes, &got, nullptr)) return false;
        if (got == 0) break;
        hasher.Update(buffer.data(), got);
        size += got;
    }
    return hasher.Finish(digest);
}

}  // namespace kuvaro
