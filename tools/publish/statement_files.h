// The signed statements of one publication, written beside the files they
// describe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/release_key.h"
#include "common/release_record.h"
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
};

// The statement of `size` bytes with digest `sha256`, published as `name`.
Failure PublishStatement(const Signing& signing, const std::filesystem::path& target, const std::string& name,
                         std::uint64_t size, const Sha256& sha256);

// The statement of a published archive: what it unpacks to, read back from
// the web root, so it describes what launchers will get.
Failure PublishArchiveStatement(const Signing& signing, const std::filesystem::path& archivePath,
                                const std::filesystem::path& target, const std::string& name,
                                const std::string& digestText);

}  // namespace kuvaro::publish
