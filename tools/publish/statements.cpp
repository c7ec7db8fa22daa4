/*
 * Makes signed statements and reads existing ones back. ReadPublishedStatements sorts the files it
 * finds into sound and unsound, and the highest release and the list of keys are drawn from the
 * sound ones alone. MakeStatement verifies its own signature with the same libcrypto check that
 * the reading side applies.
 */
#include "publish/statements.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kuvaro::publish {
namespace fs = std::filesystem;

PublishedStatements ReadPublishedStatements(const std::vector<fs::path>& paths) {
    PublishedStatements published;
    std::error_code ec;
    for (const fs::path& path : paths) {
        if (!fs::exists(path, ec)) continue;
        std::ifstream in(path, std::ios::binary);
        std::string text;
        // A file that is too large or cannot be read leaves `text` empty and still goes through
        // the parser, so it is judged like any other file instead of being skipped.
        if (in && fs::file_size(path, ec) <= kMaxStatementBytes && !ec)
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        Statement statement;
        // Parsing has to come first, as it fills in `signedBytes`, the length of the leading part
        // that the signature covers.
        if (ParseStatement(text, statement) &&
            tools::VerifyWithLibcrypto(statement.key, text.substr(0, statement.signedBytes), statement.signature))
            published.sound.push_back(statement);
        else
            published.unsound.push_back(path);
    }
    return published;
}

// With release 4 signed by one key and 7 by another, asking for the first key gives 4, and
// `anyKey` gives 7.
std::uint64_t HighestPublishedRelease(const PublishedStatements& published, const PublicKey& key, bool anyKey) {
    std::uint64_t highest = 0;
    for (const Statement& statement : published.sound)
        if ((anyKey || statement.key == key) && statement.release > highest) highest = statement.release;
    return highest;
}

std::vector<PublicKey> KeysOfPublishedStatements(const PublishedStatements& published) {
    std::vector<PublicKey> keys;
    for (const Statement& statement : published.sound)
        if (std::find(keys.begin(), keys.end(), statement.key) == keys.end()) keys.push_back(statement.key);
    return keys;
}

std::uint64_t HighestSignableRelease() {
    // The launcher's own rule for the field decides, so that the two cannot
    // drift apart: the largest number of kMaxDecimalDigits nines it takes.
    std::uint64_t highest = 0;
    // Two digits would give 9, then 99. A 64-bit value has room for 19 nines, so kMaxDecimalDigits
    // must not exceed that.
    for (std::size_t i = 0; i < kMaxDecimalDigits; ++i) highest = highest * 10 + 9;
    std::uint64_t parsed = 0;
    return ParseReleaseNumber(std::to_string(highest), parsed) ? parsed : 0;
}

// Nothing is parsed or verified here, so a malformed statement counts too; a path that cannot be
// examined counts as absent.
bool AnyStatementExists(const std::vector<fs::path>& paths) {
    std::error_code ec;
    for (const fs::path& path : paths)
        if (fs::exists(path, ec)) return true;
    return false;
}

std::string MakeStatement(const tools::ReleaseKey& key, const std::string& name, std::uint64_t size, const Sha256& sha256,
                          std::uint64_t release, std::string& statement) {
    const std::string body = FormatStatementBody(key.publicKey(), name, size, sha256, release);
    Signature signature{};
    if (!key.Sign(body, signature)) return "signing the statement of " + name + " failed";
    // A statement that would not verify locks every signing launcher out;
    // it is checked here rather than found out by the players.
    if (!tools::VerifyWithLibcrypto(key.publicKey(), body, signature))
        return "the signature of the statement of " + name + " does not verify";
    // Reached only with a verified signature; on either failure above, the caller's `statement`
    // keeps its old text.
    statement = FormatSignedStatement(body, signature);
    return {};
}

}  // namespace kuvaro::publish
