/*
 * Judges signed statements by a list of public keys and words a refusal as what launchers built
 * with that key would do. A text is judged in one call, through VerifyText. A file is judged as it
 * streams: BeginFile, then Unpacked for each piece, then EndFile, which share the hash stream, the
 * byte count and the fault found at the start. Either way the statement comes first, then the size
 * and SHA-256 of the content, and last the release against the last one signed. ParsePublicKeys
 * turns the key file's text into the list that MakeKeyVerifier hands over.
 */
#include "check/key_verifier.h"

#include <algorithm>

#include "layout/published_layout.h"
#include "layout/staged_release.h"
#include "common/release_key.h"
#include "common/sha256_stream.h"

namespace kuvaro::check {
namespace {

constexpr std::size_t kKeyDigits = 2 * kPublicKeyBytes;
// The current key and the next, as the launcher carries them.
constexpr std::size_t kMaxKeys = 2;

bool IsSeparator(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Refusal(StatementFault fault, const char* consequence) {
    return std::string("the statement does not hold for the key given (") + StatementFaultText(fault) +
           "): launchers built with that key " + consequence;
}

constexpr char kFileConsequence[] = "refuse the file and show the \"invalid signature\" box";

// Below the key's record, a statement is one the operator has since
// replaced: whatever serves it is behind (a stale copy, a restored backup,
// or someone withholding the update from the players).
std::string OlderThanSigned(const Statement& statement, std::uint64_t lastSigned) {
    return "the statement is of release " + std::to_string(statement.release) + ", below release " +
           std::to_string(lastSigned) + " last signed with the key: players are served an older publication, which "
           "launchers that had the newer one refuse";
}

// Owns its keys, since the expectations built below carry only a pointer to them. It follows one
// file at a time: the next BeginFile overwrites the per-file fields.
class KeyVerifier final : public StatementVerifier {
public:
    KeyVerifier(std::vector<PublicKey> keys, std::uint64_t lastSigned)
        : keys_(std::move(keys)), lastSigned_(lastSigned) {}

    std::string VerifyResourceInfo(const std::string& text, const std::string& statement) override {
        return VerifyText(ResourceInfoPath(), text, statement,
                          "neither show its message nor use its base address, and retry every 10 seconds");
    }

    std::string VerifyStagedPointer(const std::string& text, const std::string& statement) override {
        return VerifyText(StagedReleasePath(), text, statement, "fetch nothing of the staged release");
    }

    std::string VerifyText(const std::string& name, const std::string& text, const std::string& statement,
                           const char* consequence) {
        StatementExpectation expected;
        expected.name = name;
        expected.keys = &keys_;
        Statement checked;
        // The content is compared only once the statement itself holds, because until then no key
        // vouches for the size and hash in it.
        StatementFault fault = CheckStatement(statement, expected, tools::VerifyWithLibcrypto, checked);
        if (fault == StatementFault::kNone) {
            Sha256 digest{};
            fault = tools::Sha256OfBytes(text, digest) ? CheckContent(checked, text.size(), digest)
                                                          : StatementFault::kHashMismatch;
        }
        // Strictly below: with a record of 42, release 41 is refused and 42 passes. A record of 0
        // refuses nothing, as no release is below it.
        if (fault == StatementFault::kNone)
            return checked.release < lastSigned_ ? OlderThanSigned(checked, lastSigned_) : std::string();
        return Refusal(fault, consequence);
    }

    // The release is compared with the key's record only: the check knows
    // no installed release, and any release is new to a launcher that has
    // none.
    void BeginFile(const std::string& name, const std::string& statement) override {
        StatementExpectation expected;
        expected.name = name;
        expected.keys = &keys_;
        fault_ = CheckStatement(statement, expected, tools::VerifyWithLibcrypto, statement_);
        // Made even when the statement failed, as Unpacked uses the stream without testing for it;
        // the fault itself waits for EndFile.
        sha_.reset(new tools::Sha256Stream);
        size_ = 0;
    }

    void Unpacked(const unsigned char* data, std::size_t length) override {
        sha_->Update(data, length);
        size_ += length;
    }

    FileVerdict EndFile() override {
        FileVerdict verdict;
        StatementFault fault = fault_;
        if (fault == StatementFault::kNone) {
            Sha256 digest{};
            // A digest that cannot be computed counts as a mismatch but leaves otherBytes false,
            // so the archive's bytes are not blamed for it.
            const bool digested = sha_->Final(digest);
            fault = digested ? CheckContent(statement_, size_, digest) : StatementFault::kHashMismatch;
            // Signed, and yet not these bytes: the one fault that says the
            // archive, not the statement, was put there by someone else.
            verdict.otherBytes = digested && fault != StatementFault::kNone;
            // Filled in on a match as well; when the statement itself failed, these fields keep
            // their defaults.
            verdict.signedBytes = statement_.size;
            verdict.unpackedBytes = size_;
            verdict.signedSha256 = ToHex(statement_.sha256.data(), statement_.sha256.size());
            verdict.unpackedSha256 = ToHex(digest.data(), digest.size());
        }
        // From here on Unpacked has no stream to write to until the next BeginFile.
        sha_.reset();
        if (fault != StatementFault::kNone)
            verdict.reason = verdict.otherBytes ? StatementFaultText(fault) : Refusal(fault, kFileConsequence);
        else if (statement_.release < lastSigned_)
            verdict.reason = OlderThanSigned(statement_, lastSigned_);
        return verdict;
    }

private:
    std::vector<PublicKey> keys_;
    std::uint64_t lastSigned_;
    StatementFault fault_ = StatementFault::kNone;
    Statement statement_;
    std::unique_ptr<tools::Sha256Stream> sha_;
    std::uint64_t size_ = 0;
};

}  // namespace

std::string ParsePublicKeys(const std::string& text, std::vector<PublicKey>& keys) {
    // On a refusal the list may still hold keys read before the faulty one, so a caller must look
    // at the returned text first.
    keys.clear();
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && IsSeparator(text[at])) ++at;
        if (at == text.size()) break;
        std::size_t end = at;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        std::string digits = text.substr(at, end - at);
        at = end;
        std::transform(digits.begin(), digits.end(), digits.begin(), Lower);
        PublicKey key{};
        // The length is tested first, so FromHex only sees text that fills the key exactly.
        if (digits.size() != kKeyDigits || !FromHex(digits, key.data(), key.size()))
            return "the key file holds \"" + digits.substr(0, 20) + (digits.size() > 20 ? "...\"" : "\"") +
                   ", which is not a public key of 128 hex digits (as kuvaro-publish keygen prints it)";
        // Compared as decoded bytes after lowering the case, so one key written in capitals and
        // again in small letters is caught.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) return "the key file names the same key twice";
        keys.push_back(key);
    }
    if (keys.empty()) return "the key file holds no public key";
    // Counted after the whole text is read, so a malformed third entry is reported as malformed,
    // not as one too many.
    if (keys.size() > kMaxKeys) return "the key file holds more than two keys (a launcher carries at most two)";
    return {};
}

std::unique_ptr<StatementVerifier> MakeKeyVerifier(std::vector<PublicKey> keys, std::uint64_t lastSigned) {
    return std::unique_ptr<StatementVerifier>(new KeyVerifier(std::move(keys), lastSigned));
}

}  // namespace kuvaro::check
