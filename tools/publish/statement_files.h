// The signed statements of one publication, written beside the files they
// describe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/release_key.h"
#include "common/release_record.h"
#include "integrity/content_digests.h"
#include "integrity/statement.h"
#include "publish/web_root_files.h"

namespace kuvaro::publish {

// How the files of one publication are signed (not at all without a key),
// and whether they are written at all: a dry run reads and decides as a
// publication does, and says what it would write instead.
struct Signing {
    bool dryRun = false;
    const tools::ReleaseKey* key = nullptr;
    std::uint64_t release = 0;
    std::string keyFile;
    tools::ReleaseRecord record;  // the key's record before this publication
    std::string webRoot;   // this publication's web root, as records name it
    bool recordWritten = false;
    std::string folderAddress;  // where the new release folder goes (the folder above the releases)
    std::uint64_t folder = 0;   // its number; 0 for a publication that makes none
    bool staged = false;        // the folder is staged: its name is taken, and goes live later
    // The keys whose statements vouch for bytes already in the web root:
    // this key, and during a rotation the keys rotated from.
    std::vector<PublicKey> vouchingKeys;
};

// The statement of `size` bytes with digest `sha256`, published as `name`.
Failure PublishStatement(const Signing& signing, const std::filesystem::path& target, const std::string& name,
                         std::uint64_t size, const Sha256& sha256);

// The statement of a published archive. `content` describes bytes this run
// may sign (the operator's own input, or bytes a statement vouched for);
// the archive is read back and must unpack to exactly those bytes, so that
// what the web root holds is never what decides what is signed.
Failure PublishArchiveStatement(const Signing& signing, const std::filesystem::path& archivePath,
                                const std::filesystem::path& target, const std::string& name,
                                const ContentDigests& content);

// Bytes of the web root that this run did not get from the operator: they
// are signed again only when the statement beside them verifies under one
// of the vouching keys, is about `name`, and gives the size and SHA-256 of
// what `archivePath` unpacks to. Returns no failure and the content in
// `vouched`, or a refusal (kExitInput) that names the file and says what
// to do instead (`instead`: publish it again from the built file).
Failure VouchedContent(const Signing& signing, const std::filesystem::path& archivePath,
                       const std::filesystem::path& statementPath, const std::string& name, ContentDigests& vouched,
                       const std::string& instead);

// The refusal for web-root bytes that nothing vouches for, naming `file`
// and why (`reason`, a phrase), and `instead`, what the operator does.
Failure UnvouchedFailure(const std::filesystem::path& file, const std::string& reason, const std::string& instead);

}  // namespace kuvaro::publish
