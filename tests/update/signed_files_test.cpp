// The statements a launcher keeps beside what it installed: how they are
// written, and that one kept but unreadable is never taken for none.
#include "update/signed_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kuvaro {
namespace {

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(KeepStatement, WritesTheWholeTextOverAnyKeptOneAndLeavesNothingElse) {
    test::TempDir dir;
    const std::string kept = dir.File("kuvaro.exe.sig");
    std::atomic<bool> running{true};
    for (const std::string& text : {std::string("the first statement"), std::string("the second, longer one")}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(KeepStatement(text, test::Wide(kept), dir.path().wstring().c_str(), &running), 0u);
        EXPECT_EQ(test::ReadBytes(kept), text);
        EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"kuvaro.exe.sig"}) << "a staging file was left";
    }
}

TEST(KeepStatement, AFolderThatTakesNoFileLeavesTheKeptOneAsItWas) {
    test::TempDir dir;
    const std::string kept = dir.File("kuvaro.exe.sig");
    test::WriteBytes(kept, "the kept statement");
    std::atomic<bool> running{true};
    EXPECT_NE(KeepStatement("a new one", test::Wide(kept), dir.WideFile("no such folder").c_str(), &running), 0u);
    EXPECT_EQ(test::ReadBytes(kept), "the kept statement");
}

// Only a statement that is not there counts as none kept: one that cannot
// be read would otherwise let any local program reset the floor by holding
// or spoiling the file.
TEST(KeptStatement, OnlyOneThatIsNotThereCountsAsNone) {
    test::TempDir dir;
    const std::wstring kept = dir.WideFile("kuvaro.exe.sig");
    const std::vector<PublicKey> keys;
    const std::string fetched = "not a statement";
    const struct {
        const char* what;
        void (*make)(const std::filesystem::path&);
        bool kept;
        StatementFault expected;
    } cases[] = {
        {"none", [](const std::filesystem::path&) {}, false, StatementFault::kMalformed},
        {"damaged", [](const std::filesystem::path& p) { test::WriteBytes(p.string(), "garbage"); }, true,
         StatementFault::kKeptUnreadable},
        {"empty", [](const std::filesystem::path& p) { test::WriteBytes(p.string(), ""); }, true,
         StatementFault::kKeptUnreadable},
        {"a folder in its place", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, true,
         StatementFault::kKeptUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(kept);
        c.make(kept);
        EXPECT_EQ(StatementKept(kept), c.kept);
        // The fetched statement is judged only once the kept one has been read.
        Statement checked;
        EXPECT_EQ(CheckProgramStatement(fetched, "kuvaro.exe", kept, keys, 0, checked), c.expected);
    }
}

}  // namespace
}  // namespace kuvaro
