// The commit's order of durability: the file's bytes before the rename, the
// folder's entry after it, and what a failure of either leaves behind.
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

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

#ifndef _WIN32
// A write the disk refuses says why, in the system's words: a full disk
// must not read like a permissions problem. A file size limit stands in for
// the full disk, in a child process of its own.
TEST(AtomicFile, AFailedWriteGivesTheSystemsReason) {
    test::TempDir dir;
    const fs::path target = dir.path() / "kuvaro.exe.gz";
    const std::string reportFile = dir.File("report");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string problem = WriteFileAtomically(target, std::string(1 << 20, 'x'));
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
        WriteBytes(reportFile, problem);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string problem = ReadBytes(reportFile);
    EXPECT_NE(problem.find("cannot write "), std::string::npos) << problem;
    EXPECT_NE(problem.find(": File too large"), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // the report alone
}
#endif

}  // namespace
}  // namespace kuvaro::tools
