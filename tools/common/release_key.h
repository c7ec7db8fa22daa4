// The operator's release key: an ECDSA P-256 private key in a PEM file that
// stays on the operator's machine, never on the web server. The native build
// signs with OpenSSL's libcrypto; the Windows build of the tool has no
// signing and says so.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "integrity/statement.h"

struct evp_pkey_st;

namespace kuvaro::tools {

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

}  // namespace kuvaro::tools
