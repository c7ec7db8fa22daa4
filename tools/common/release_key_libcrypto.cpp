// The native build of the release key, on OpenSSL's libcrypto.
#include "common/release_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

namespace kuvaro::tools {
namespace {

// OpenSSL's name for P-256, and the uncompressed point form 04||X||Y that
// it encodes public keys in.
constexpr char kCurveName[] = "prime256v1";
constexpr unsigned char kUncompressedPoint = 0x04;
// X and Y take half the public key each; r and s are P-256 numbers of the same size, so Sign and
// VerifyWithLibcrypto split the signature at this offset too.
constexpr std::size_t kCoordinateBytes = kPublicKeyBytes / 2;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FreeSignature {
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct FreeParamBuild {
    void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct FreeParams {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct FreeKeyContext {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
// Drops the result of fclose, which suits the early returns; Generate closes its stream by hand
// because there the result matters.
struct CloseStream {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

// Accepts P-256 keys alone and writes `out` only on success. Both callers rely on this to turn
// away other curves, whose points would not fit the fixed size. The length and first byte are
// checked because a compressed point (02 or 03, then X alone) is a valid encoding too, but carries
// no Y to copy.
bool ExtractPublicKey(EVP_PKEY* key, PublicKey& out) {
    char group[64] = {};
    std::size_t groupLength = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLength) != 1 ||
        std::strcmp(group, kCurveName) != 0)
        return false;
    unsigned char point[1 + kPublicKeyBytes];
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) != 1 ||
        length != sizeof point || point[0] != kUncompressedPoint)
        return false;
    std::memcpy(out.data(), point + 1, kPublicKeyBytes);
    return true;
}

}  // namespace

bool SigningSupported() { return true; }
const char* SigningUnsupportedText() { return ""; }

void ReleaseKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

ReleaseKey::ReleaseKey() = default;
ReleaseKey::~ReleaseKey() = default;
ReleaseKey::ReleaseKey(ReleaseKey&&) noexcept = default;
ReleaseKey& ReleaseKey::operator=(ReleaseKey&&) noexcept = default;

// The key pair is complete before the file is created, so a failed generation touches no file. The
// members are set last, once the file is written and closed: after a failure the object still
// holds the key it had before.
std::string ReleaseKey::Generate(const std::filesystem::path& file) {
    std::unique_ptr<evp_pkey_st, Free> key(EVP_EC_gen(kCurveName));
    PublicKey publicKey;
    if (!key || !ExtractPublicKey(key.get(), publicKey)) return "the key could not be generated";

    // O_EXCL: an existing key (perhaps the only copy of the one the players'
    // launchers carry) is never overwritten. The mode is given at creation,
    // so the key is never readable by others, not even for a moment.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        if (error == EEXIST) return file.string() + " already exists; a key file is never overwritten";
        return "cannot create " + file.string() + ": " + std::generic_category().message(error);
    }
    // Once fdopen succeeds the stream owns the descriptor and closes it; when it fails the
    // descriptor is still ours and has to be closed by hand.
    std::unique_ptr<std::FILE, CloseStream> stream(::fdopen(fd, "w"));
    if (!stream) {
        ::close(fd);
        std::filesystem::remove(file);
        return "cannot write " + file.string();
    }
    // With no cipher given, the PEM is written unencrypted. The order matters: fflush hands the
    // buffered text to the system, and only then can fsync put it on the disk.
    const bool written = PEM_write_PrivateKey(stream.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                         std::fflush(stream.get()) == 0 && ::fsync(fd) == 0;
    // Runs even when writing failed, so the descriptor is not leaked. The release keeps the
    // deleter from closing the stream a second time, and a failed close counts as a failed write.
    const bool closed = std::fclose(stream.release()) == 0;
    if (!written || !closed) {
        // A partial file left here would make the next Generate stop at O_EXCL with "already
        // exists".
        std::filesystem::remove(file);
        return "cannot write " + file.string();
    }
    key_ = std::move(key);
    public_ = publicKey;
    return {};
}

std::string ReleaseKey::Load(const std::filesystem::path& file) {
    std::error_code ec;
    // fopen can open a folder for reading on some systems, and the PEM error would then mislead.
    // If this look-up itself fails, fopen below gives the answer.
    if (std::filesystem::is_directory(file, ec)) return file.string() + " is a folder, not a key file";
    std::unique_ptr<std::FILE, CloseStream> stream(std::fopen(file.c_str(), "rb"));
    if (!stream) return "cannot read the key file " + file.string();
    std::unique_ptr<evp_pkey_st, Free> key(PEM_read_PrivateKey(stream.get(), nullptr, nullptr, nullptr));
    if (!key) return file.string() + " holds no unencrypted PEM private key";
    // Read into a local first, so key_ and public_ change together or not at all.
    PublicKey publicKey;
    if (!ExtractPublicKey(key.get(), publicKey)) return file.string() + " is not an ECDSA P-256 key";
    key_ = std::move(key);
    public_ = publicKey;
    return {};
}

bool ReleaseKey::Sign(const std::string& message, Signature& signature) const {
    if (!key_) return false;
    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) return false;
    std::size_t length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    // The call without a buffer signs nothing and gives the largest size the DER can take. The
    // second call sets `length` to the bytes really written, often fewer, so the parsing below
    // goes by `length` and not by der.size().
    if (EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1) return false;
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length, data, message.size()) != 1) return false;

    // libcrypto gives DER; the statement and CNG take r||s, each left-padded
    // to the coordinate size.
    const unsigned char* cursor = der.data();
    // d2i moves the pointer it is given past what it read, hence a cursor apart from the buffer.
    std::unique_ptr<ECDSA_SIG, FreeSignature> parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
    if (!parsed) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    // r and s are borrowed from `parsed`, so they are not freed here and must not outlive it.
    ECDSA_SIG_get0(parsed.get(), &r, &s);
    // An r of 31 significant bytes gets one leading zero to fill its 32. A plain BN_bn2bin would
    // write 31 and shift every later byte. The result is -1 when a number does not fit.
    return BN_bn2binpad(r, signature.data(), kCoordinateBytes) == static_cast<int>(kCoordinateBytes) &&
           BN_bn2binpad(s, signature.data() + kCoordinateBytes, kCoordinateBytes) ==
               static_cast<int>(kCoordinateBytes);
}

// Goes the opposite way to Sign: the raw key becomes a libcrypto key, r||s becomes DER, and the
// digest is verified over both. Failures of the library return false just as a wrong signature
// does, so callers cannot tell them apart.
bool VerifyWithLibcrypto(const PublicKey& key, const std::string& message, const Signature& signature) {
    unsigned char point[1 + kPublicKeyBytes];
    point[0] = kUncompressedPoint;
    std::memcpy(point + 1, key.data(), key.size());
    std::unique_ptr<OSSL_PARAM_BLD, FreeParamBuild> build(OSSL_PARAM_BLD_new());
    // The length 0 lets libcrypto measure the name itself. The builder may keep only a pointer to
    // `point`, which must therefore stay alive until OSSL_PARAM_BLD_to_param has run.
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1)
        return false;
    std::unique_ptr<OSSL_PARAM, FreeParams> params(OSSL_PARAM_BLD_to_param(build.get()));
    std::unique_ptr<EVP_PKEY_CTX, FreeKeyContext> keyContext(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* rawKey = nullptr;
    if (!params || !keyContext || EVP_PKEY_fromdata_init(keyContext.get()) != 1 ||
        EVP_PKEY_fromdata(keyContext.get(), &rawKey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return false;
    const std::unique_ptr<evp_pkey_st, void (*)(EVP_PKEY*)> publicKey(rawKey, EVP_PKEY_free);

    std::unique_ptr<ECDSA_SIG, FreeSignature> parsed(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), kCoordinateBytes, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + kCoordinateBytes, kCoordinateBytes, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then they are freed by hand,
    // where BN_free accepts null; afterwards freeing them here would free them twice.
    if (!parsed || !r || !s || ECDSA_SIG_set0(parsed.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // Starting from null makes i2d allocate the buffer itself, which then has to go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(parsed.get(), &der);
    if (derLength <= 0) return false;
    const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
        der, [](unsigned char* p) { OPENSSL_free(p); });

    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    // EVP_DigestVerify gives 0 for a mismatch and may give a negative number for other errors, so
    // the result is compared with 1 and not taken as true or false.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()) == 1 &&
           EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace kuvaro::tools
