// The operator's release key: an ECDSA P-256 private key in a PEM file that
// stays on the operator's machine, never on the web server. The native build
// signs with OpenSSL's libcrypto; the Windows build of the tool has no
// signing and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "integrity/statement.h"

struct evp_pkey_st;

namespace kuvaro::publish {

// False in a build of the tool that cannot sign (the Windows one).
bool SigningSupported();
// The sentence that a build without signing gives for --sign-key and keygen.
const char* SigningUnsupportedText();

class ReleaseKey {
public:
    ReleaseKey();
    ~ReleaseKey();
    ReleaseKey(ReleaseKey&&) noexcept;
    ReleaseKey& operator=(ReleaseKey&&) noexcept;

    // Makes a new key and writes it to `file`, readable and writable by the
    // owner only; refuses to replace an existing file. Returns an empty
    // string on success, otherwise why it failed (nothing is left behind).
    std::string Generate(const std::filesystem::path& file);
    // Reads a key that Generate wrote (or any unencrypted PEM P-256 key).
    // Returns an empty string on success, otherwise the reason.
    std::string Load(const std::filesystem::path& file);

    bool loaded() const { return key_ != nullptr; }
    const PublicKey& publicKey() const { return public_; }
    // ECDSA with SHA-256 over `message`, as r||s. False on a failure of
    // the library.
    bool Sign(const std::string& message, Signature& signature) const;

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    std::unique_ptr<evp_pkey_st, Free> key_;
    PublicKey public_{};
};

// True when `signature` is a valid signature by `key` of `message`; the
// tool checks every statement it writes with it, and the native tests use it
// in place of the launcher's CNG check. Always false without signing.
bool VerifyWithLibcrypto(const PublicKey& key, const std::string& message, const Signature& signature);

// What a statement says about a published program file: the bytes its
// archive unpacks to, and the digest text the launcher compares first.
struct ArchiveContent {
    std::uint64_t size = 0;
    std::string digestText;  // MD5, 32 lowercase hex digits
    Sha256 sha256{};
};

// Unpacks `archive` block by block (never whole in memory) and digests what
// comes out, so a statement describes exactly what was published even if
// the source changed meanwhile. Returns an empty string on success,
// otherwise the reason.
std::string DescribeArchiveContent(const std::filesystem::path& archive, ArchiveContent& content);

// SHA-256 of a byte string; false without signing.
bool Sha256OfBytes(const std::string& bytes, Sha256& digest);

// SHA-256 of bytes that arrive in pieces, for content too large to hold.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(const unsigned char* data, std::size_t length);
    // False without signing or on a failure of the library.
    bool Final(Sha256& digest);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when a key file's permissions let others than its owner read it.
bool ReadableByOthers(const std::filesystem::path& file);

}  // namespace kuvaro::publish
