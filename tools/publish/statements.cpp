/*
 * Reads back statements that were published earlier and produces new signed ones. The readers take
 * a list of candidate paths, open each file afresh and keep no state between calls. MakeStatement
 * formats a body, signs it, checks the signature and only then hands over the text.
 */
#include "publish/statements.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kuvaro::publish {
namespace fs = std::filesystem;

std::uint64_t HighestPublishedRelease(const std::vector<fs::path>& paths) {
    // Stays 0 when no file opens and parses, so 0 can mean that nothing was found; releases 4, 9
    // and 7 give 9.
    std::uint64_t highest = 0;
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        Statement statement;
        if (ParseStatement(text, statement) && statement.release > highest) highest = statement.release;
    }
    return highest;
}

std::vector<PublicKey> KeysOfPublishedStatements(const std::vector<fs::path>& paths) {
    std::vector<PublicKey> keys;
    for (const fs::path& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        Statement statement;
        // Each key is kept once, in order of first appearance: A, B, A gives A, B.
        if (ParseStatement(text, statement) && std::find(keys.begin(), keys.end(), statement.key) == keys.end())
            keys.push_back(statement.key);
    }
    return keys;
}

// Looks at existence alone, so a file that does not parse counts here although the two readers
// above skip it.
bool AnyStatementExists(const std::vector<fs::path>& paths) {
    // With the error code, exists reports a failed lookup as false instead of throwing, and the
    // loop goes on.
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
    // Assigned only after both checks, so on an error the caller's string is unchanged.
    statement = FormatSignedStatement(body, signature);
    return {};
}

}  // namespace kuvaro::publish
