// The commit's order of durability: the file's bytes before the rename, the
// folder's entry after it, and what a failure of either leaves behind.
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kuvaro::tools {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

// What the calls saw, in order; `fail` names the one that fails.
struct Journal {
    std::vector<std::string> calls;
    std::string fail;
    fs::path target;
};
Journal journal;

std::string Call(const char* what, const fs::path& path) {
    // What the target held when the call came: whether the rename was done.
    journal.calls.push_back(std::string(what) + " " + path.filename().string() + " target=" +
                            ReadBytes(journal.target.string()));
    return journal.fail == what ? std::string(what) + " failed" : std::string();
}
std::string SyncFile(const fs::path& file) { return Call("file", file); }
std::string SyncFolder(const fs::path& folder) { return Call("folder", folder); }
const DurabilityCalls kRecorded{SyncFile, SyncFolder};

TEST(AtomicFile, ForcesTheBytesBeforeTheRenameAndTheFolderAfter) {
    const struct {
        const char* fail;
        bool committed;
        const char* target;  // after the commit
    } cases[] = {
        {"", true, "new"},
        // The old file stays, and no temporary file is left beside it.
        {"file", false, "old"},
        // The rename is done and cannot be taken back; the failure is still told.
        {"folder", false, "new"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        fs::create_directories(dir.path() / "www");
        journal = Journal{{}, c.fail, dir.path() / "www" / "target.txt"};
        WriteBytes(journal.target.string(), "old");
        {
            AtomicFileWriter writer(journal.target, kRecorded);
            writer.Write("new", 3);
            EXPECT_EQ(writer.Commit(), c.committed) << c.fail;
            EXPECT_EQ(writer.error(), c.committed ? "" : std::string(c.fail) + " failed");
            const std::string temporary = writer.temporaryPath().filename().string();
            std::vector<std::string> expected{"file " + temporary + " target=old"};
            if (std::string(c.fail) != "file") expected.push_back("folder www target=new");
            EXPECT_EQ(journal.calls, expected) << c.fail;
        }
        EXPECT_EQ(ReadBytes(journal.target.string()), c.target) << c.fail;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path() / "www")) files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << c.fail;
    }
}

TEST(AtomicFile, TheSystemsCallsCommit) {
    test::TempDir dir;
    EXPECT_EQ(WriteFileAtomically(dir.path() / "a.txt", "bytes"), "");
    EXPECT_EQ(ReadBytes(dir.File("a.txt")), "bytes");
}

}  // namespace
}  // namespace kuvaro::tools
