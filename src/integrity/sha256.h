// SHA-256 through Windows CNG (bcrypt.dll, loaded on first use), a system
// library: the launcher carries no hash code of its own beyond MD5. Runs on
// the update worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "integrity/statement.h"
#include "platform/unique_cng.h"

namespace kuvaro {

// One running digest. ok() is false when CNG refused to set it up or a
// later call failed; Finish then fails too.
class Sha256Hasher {
public:
    Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    bool ok() const { return ok_; }
    void Update(const void* data, std::size_t length);
    // Writes the digest; the hasher is spent afterwards.
    bool Finish(Sha256& digest);

private:
    UniqueCngAlgorithm algorithm_;
    UniqueCngHash hash_;
    bool ok_ = false;
};

// The digest of a byte string; false if CNG failed.
bool Sha256Of(const std::string& bytes, Sha256& digest);

// Length and digest of the file at `path`, read with
// sharing for readers only, like the MD5 digest. False when the file cannot
// be opened or read to its end, or CNG failed.
bool ComputeFileSha256(const wchar_t* path, std::uint64_t& size, Sha256& digest);

}  // namespace kuvaro
