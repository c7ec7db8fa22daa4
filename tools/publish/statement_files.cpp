/*
 * Signs what a publication puts in the web root, and decides whether bytes already lying there may
 * be signed again. Each statement is written through PublishStatement, which takes the text from
 * MakeStatement and hands it to PublishSmallFile. PublishArchiveStatement gets there only after
 * the archive on disk has been unpacked and compared with the digests its caller gave.
 * VouchedContent works the other way round, from an existing statement and archive to digests a
 * caller can then sign. The key, the release number and the dry-run flag all come from the Signing
 * passed in.
 */
#include "publish/statement_files.h"

#include <algorithm>

#include "publish/gzip_archive.h"
#include "publish/statements.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using namespace kuvaro::tools;

namespace {

bool SameContent(const ContentDigests& a, const ContentDigests& b) {
    return a.size == b.size && a.md5Text == b.md5Text && a.sha256 == b.sha256;
}

}  // namespace

// `signing.key` is dereferenced whatever the dry-run flag says, so a caller must have a key. A dry
// run therefore still makes and checks the signature, and reports a signing failure, but leaves
// the file unwritten.
Failure PublishStatement(const Signing& signing, const fs::path& target, const std::string& name,
                         std::uint64_t size, const Sha256& sha256) {
    std::string statement;
    if (std::string problem = MakeStatement(*signing.key, name, size, sha256, signing.release, statement);
        !problem.empty())
        return Fail(kExitInternal, problem);
    // PublishSmallFile insists on reporting this, but no caller here needs it.
    bool changed = false;
    return PublishSmallFile(target, statement, changed, signing.dryRun);
}

Failure PublishArchiveStatement(const Signing& signing, const fs::path& archivePath, const fs::path& target,
                                const std::string& name, const ContentDigests& content) {
    if (signing.dryRun) return {};  // the archive it would describe may not be written yet
    ContentDigests published;
    if (std::string problem = DescribeArchiveContent(archivePath, published); !problem.empty())
        return Fail(kExitOutput, problem);
    // Someone who can write the web root could have replaced the archive
    // since this run wrote or checked it.
    if (!SameContent(published, content))
        return Fail(kExitOutput, archivePath.string() + " no longer unpacks to the file this publication took it "
                                 "from; nothing of it is signed: is another program writing to the web root?");
    // Both digests are equal by now; the caller's are passed on, so the signed values come from
    // its input and not from the web root.
    return PublishStatement(signing, target, name, content.size, content.sha256);
}

Failure UnvouchedFailure(const fs::path& file, const std::string& reason, const std::string& instead) {
    return Fail(kExitInput, file.string() + " " + reason + ", so it came to the web root by some other way than "
                            "this tool, and the tool signs only what the operator gives it or what a statement "
                            "of the key vouches for; nothing is signed and the site stays as it was; " + instead);
}

// The checks run from cheap to costly, and the archive is unpacked only once the statement itself
// is accepted. `vouched` is assigned at the very end, so a refusal leaves it untouched.
Failure VouchedContent(const Signing& signing, const fs::path& archivePath, const fs::path& statementPath,
                       const std::string& name, ContentDigests& vouched, const std::string& instead) {
    const PublishedStatements published = ReadPublishedStatements({statementPath});
    // One path went in, so `sound` and `unsound` hold at most one entry between them; both empty
    // means that no statement was found.
    if (published.sound.empty())
        return UnvouchedFailure(archivePath, published.unsound.empty()
                                                 ? "has no statement beside it (" + statementPath.string() + ")"
                                                 : "has a statement beside it that does not verify (" +
                                                       statementPath.string() + ")",
                                instead);
    const Statement& statement = published.sound.front();
    // Sound only means that the signature fits the key the statement itself names, and any key
    // pair can achieve that. This lookup is what ties it to the operator.
    if (std::find(signing.vouchingKeys.begin(), signing.vouchingKeys.end(), statement.key) ==
        signing.vouchingKeys.end())
        return UnvouchedFailure(archivePath, "has a statement signed by key " +
                                                 ToHex(statement.key.data(), statement.key.size()) +
                                                 ", which is not this key" +
                                                 (signing.vouchingKeys.size() > 1 ? " nor one rotated from" : ""),
                                instead);
    // Without this, a genuine statement and its archive, copied together under another file's
    // name, would pass every other check.
    if (statement.name != name)
        return UnvouchedFailure(archivePath, "has a statement about \"" + statement.name + "\", not " + name,
                                instead);
    ContentDigests content;
    if (std::string problem = DescribeArchiveContent(archivePath, content); !problem.empty())
        return UnvouchedFailure(archivePath, "cannot be read back whole (" + problem + ")", instead);
    if (content.size != statement.size || content.sha256 != statement.sha256)
        return UnvouchedFailure(archivePath, "does not unpack to the bytes its statement " + statementPath.string() +
                                                 " describes (size or SHA-256 differ)",
                                instead);
    // The MD5 text in here was computed from the archive; the comparison above covered only the
    // size and SHA-256.
    vouched = content;
    return {};
}

}  // namespace kuvaro::publish
