// SHA-256 on OpenSSL's libcrypto, the library that signs.
#include "common/sha256_stream.h"

#include <openssl/evp.h>

namespace kuvaro::tools {
namespace {

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool Sha256OfBytes(const std::string& bytes, Sha256& digest) {
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest.size();
}

// context must stay declared before ok: members are initialised in that order, and ok uses the
// context. A failed allocation or a failed init leaves ok false.
struct Sha256Stream::State {
    std::unique_ptr<EVP_MD_CTX, FreeContext> context{EVP_MD_CTX_new()};
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
};

Sha256Stream::Sha256Stream() : state_(new State) {}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(const unsigned char* data, std::size_t length) {
    // One failed update clears ok for good, so Final reports it although Update returns nothing.
    if (state_->ok) state_->ok = EVP_DigestUpdate(state_->context.get(), data, length) == 1;
}

bool Sha256Stream::Final(Sha256& digest) {
    unsigned int length = 0;
    const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) == 1 &&
                    length == digest.size();
    // A finished context takes no more data until it is initialised again, so later Update calls
    // do nothing and a second Final returns false.
    state_->ok = false;
    return ok;
}

}  // namespace kuvaro::tools
