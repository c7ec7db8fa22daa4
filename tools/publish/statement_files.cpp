#include "publish/statement_files.h"

#include "publish/gzip_archive.h"
#include "publish/statements.h"

namespace kuvaro::publish {
namespace fs = std::filesystem;
using namespace kuvaro::tools;

Failure PublishStatement(const Signing& signing, const fs::path& target, const std::string& name,
                         std::uint64_t size, const Sha256& sha256) {
    std::string statement;
    if (std::string problem = MakeStatement(*signing.key, name, size, sha256, signing.release, statement);
        !problem.empty())
        return Fail(kExitInternal, problem);
    bool changed = false;
    return PublishSmallFile(target, statement, changed, signing.dryRun);
}

Failure PublishArchiveStatement(const Signing& signing, const fs::path& archivePath, const fs::path& target,
                                const std::string& name, const std::string& digestText) {
    if (signing.dryRun) return {};  // the archive it would describe may not be written yet
    ContentDigests content;
    if (std::string problem = DescribeArchiveContent(archivePath, content); !problem.empty())
        return Fail(kExitOutput, problem);
    if (content.md5Text != digestText)
        return Fail(kExitOutput, archivePath.string() + " does not unpack to the file whose digest is published");
    return PublishStatement(signing, target, name, content.size, content.sha256);
}

}  // namespace kuvaro::publish
