/*
 * Checks a signature by hashing the message and giving CNG the digest, the key and the signature.
 * The provider and the key are set up anew in each call, and a failure at any step returns false,
 * so true means that CNG accepted the signature.
 */
#include "integrity/p256_verify.h"

#include <cstring>
#include <vector>

#include "integrity/sha256.h"
#include "platform/unique_cng.h"

namespace kuvaro {
namespace {
constexpr ULONG kP256CoordinateBytes = 32;
}

bool VerifyP256Signature(const PublicKey& key, const std::string& message, const Signature& signature) {
    Sha256 hash;
    if (!Sha256Of(message, hash)) return false;

    const CngFunctions* cng = Cng();
    if (cng == nullptr) return false;
    BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
    if (!BCRYPT_SUCCESS(cng->openAlgorithmProvider(&rawAlgorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
        return false;
    const UniqueCngAlgorithm algorithm(rawAlgorithm);

    // The public blob is its header followed by X and Y, as the key is stored.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
    // cbKey is the length of one coordinate, not of the pair: CNG expects X and then Y, 32 bytes
    // each, right after this header.
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = kP256CoordinateBytes;
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, key.data(), key.size());

    BCRYPT_KEY_HANDLE rawKey = nullptr;
    if (!BCRYPT_SUCCESS(cng->importKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &rawKey, blob.data(),
                                              static_cast<ULONG>(blob.size()), 0)))
        return false;
    // Declared after the algorithm, so it is destroyed before the provider it was imported
    // through.
    const UniqueCngKey publicKey(rawKey);

    // STATUS_INVALID_SIGNATURE and every other failure count alike.
    Signature copy = signature;
    // CNG takes the signature through a non-const pointer, hence the copy. The padding argument is
    // null because ECDSA has no padding scheme.
    return BCRYPT_SUCCESS(cng->verifySignature(publicKey.get(), nullptr, hash.data(),
                                                  static_cast<ULONG>(hash.size()), copy.data(),
                                                  static_cast<ULONG>(copy.size()), 0));
}

}  // namespace kuvaro
