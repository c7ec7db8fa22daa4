// The Windows build of the tool: no signing library is linked into it, so
// it refuses every operation that needs the private key, and has no SHA-256
// for the statements that only a key could sign.
#include "common/key_file.h"
#include "common/release_key.h"
#include "common/sha256_stream.h"

namespace kuvaro::tools {

bool SigningSupported() { return false; }

const char* SigningUnsupportedText() {
    return "this build of kuvaro-publish cannot sign; use the native build "
           "(build/native/tools/publish/kuvaro-publish) for keygen and --sign-key";
}

void ReleaseKey::Free::operator()(evp_pkey_st*) const {}

ReleaseKey::ReleaseKey() = default;
ReleaseKey::~ReleaseKey() = default;
ReleaseKey::ReleaseKey(ReleaseKey&&) noexcept = default;
ReleaseKey& ReleaseKey::operator=(ReleaseKey&&) noexcept = default;

std::string ReleaseKey::Generate(const std::filesystem::path&) { return SigningUnsupportedText(); }
std::string ReleaseKey::Load(const std::filesystem::path&) { return SigningUnsupportedText(); }
bool ReleaseKey::Sign(const std::string&, Signature&) const { return false; }

bool VerifyWithLibcrypto(const PublicKey&, const std::string&, const Signature&) { return false; }
bool Sha256OfBytes(const std::string&, Sha256&) { return false; }
bool ReadableByOthers(const std::filesystem::path&) { return false; }

struct Sha256Stream::State {};
Sha256Stream::Sha256Stream() = default;
Sha256Stream::~Sha256Stream() = default;
void Sha256Stream::Update(const unsigned char*, std::size_t) {}
bool Sha256Stream::Final(Sha256&) { return false; }

}  // namespace kuvaro::tools
