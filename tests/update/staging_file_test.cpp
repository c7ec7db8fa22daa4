/*
 * Checks both ends of a staging file's life: the owner object that creates one and deletes it when
 * it goes, and the sweep that clears a folder of leftovers. Each test works in a temporary folder
 * of its own, and most compare the complete set of names left there, so one file deleted too many
 * fails as surely as one too few. The resume tests write encoded points beside the files they
 * refer to, then sweep twice: first with resuming on, which keeps a usable pair, then without it,
 * which must empty the folder.
 */
#include "update/staging_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "layout/published_layout.h"
#include "platform/unique_handle.h"
#include "support/temp_dir.h"
#include "update/resume_point.h"
#include "update/staging_name.h"

namespace kuvaro {
namespace {

// True for a folder as well as a file; any failure to read the attributes counts as not there.
bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A set, because the directory iterator promises no order and the tests compare whole listings.
std::set<std::string> NamesIn(const test::TempDir& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    return names;
}

// Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole.
std::string BaseName(const wchar_t* path) {
    const std::string full = test::Narrow(path);
    return full.substr(full.find_last_of('\\') + 1);
}

// Two leftovers must go, one empty and one of 100000 bytes, since size is no reason to keep a
// file. Three entries with valid staging names must stay because they are in use, read-only or a
// folder.
TEST(SweepStagingFiles, DeletesOnlyUnusedFilesWithTheLaunchersNames) {
    test::TempDir dir;
    const std::string leftoverEmpty = StagingFileName(0x00000001u);
    const std::string leftoverFull = StagingFileName(0xdeadbeefu);
    const std::string heldOpen = StagingFileName(0x0000abcdu);
    const std::string readOnly = StagingFileName(0x00000002u);
    const std::string folderWithOurName = StagingFileName(0x00000003u);
    // Near misses: upper case, something after the suffix, seven digits instead of eight. Each has
    // a number of its own, because Windows would take names differing only in case for the same
    // file.
    const std::set<std::string> othersFiles = {
        "kuvaro.exe", "gdiplus.dll", "mj1A2B.tmp", "KUVARO-STAGING-00000004.TMP",
        "kuvaro-staging-00000005.tmp.bak", "kuvaro-staging-0000006.tmp", "notes.txt",
    };
    test::WriteBytes(dir.File(leftoverEmpty), "");
    test::WriteBytes(dir.File(leftoverFull), std::string(100000, 'x'));
    test::WriteBytes(dir.File(heldOpen), "being written by someone");
    test::WriteBytes(dir.File(readOnly), "read-only");
    // DeleteFile refuses a file with this attribute, so the file stays unless the sweep were to
    // clear the attribute first.
    ASSERT_TRUE(::SetFileAttributesA(dir.File(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::CreateDirectoryA(dir.File(folderWithOurName).c_str(), nullptr));
    for (const auto& name : othersFiles) test::WriteBytes(dir.File(name), name);

    {
        // Held open with every share mode granted: deleting it would still
        // pull a file from under its user.
        UniqueFile holder(::CreateFileA(dir.File(heldOpen).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        // Must run inside this block: once the holder closes its handle, the file is an ordinary
        // leftover and would be swept.
        SweepStagingFiles(dir.path().wstring().c_str());
    }

    std::set<std::string> expected = othersFiles;
    expected.insert({heldOpen, readOnly, folderWithOurName});
    EXPECT_EQ(NamesIn(dir), expected);
    ::SetFileAttributesA(dir.File(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A point for `name` under its own staging name, counting `taken` bytes of
// the archive numbered `archive`.
std::string PointFor(const std::string& name, std::uint64_t taken, std::uint32_t archive) {
    // Digest and validator are fixed filler; the sweep tests vary only the name, the count and the
    // archive number.
    ResumePoint point;
    point.name = name;
    point.digestText = "0123456789abcdef0123456789abcdef";
    point.validator = "\"t\"";
    point.taken = taken;
    point.archive = archive;
    return EncodeResumePoint(point);
}

TEST(SweepStagingFiles, KeepsAPointToGoOnFromWithItsArchiveAndNothingElse) {
    test::TempDir dir;
    // A point lies under the staging name numbered from the file it is for, so its place can be
    // worked out again from the name alone.
    auto pointName = [](const std::string& name) { return StagingFileName(ResumePointNumber(name)); };
    // Kept: a whole point whose archive holds at least what it counts.
    test::WriteBytes(dir.File(pointName("kuvaro.exe")), PointFor("kuvaro.exe", 10, 0x100));
    // Twelve bytes against the ten counted: an archive may hold more than its point says, not
    // less.
    test::WriteBytes(dir.File(StagingFileName(0x100)), std::string(12, 'a'));
    // Swept: an archive shorter than its point, with the point.
    test::WriteBytes(dir.File(pointName("gdiplus.dll")), PointFor("gdiplus.dll", 10, 0x200));
    // Nine bytes against ten: going on from byte 10 would leave a gap, so the pair is useless.
    test::WriteBytes(dir.File(StagingFileName(0x200)), std::string(9, 'a'));
    // Swept: a point whose archive is gone; a torn point and its archive; a
    // point under a name that is not its own.
    test::WriteBytes(dir.File(pointName("a.dll")), PointFor("a.dll", 1, 0x300));
    // One byte short is enough to make a point torn. Its archive holds the single byte counted, so
    // nothing but the cut condemns the pair.
    const std::string torn = PointFor("b.dll", 1, 0x400);
    test::WriteBytes(dir.File(pointName("b.dll")), torn.substr(0, torn.size() - 1));
    test::WriteBytes(dir.File(StagingFileName(0x400)), "a");
    // The point is whole and its archive long enough; only its place under 0x500, not the number
    // worked out from "c.dll", makes it unusable.
    test::WriteBytes(dir.File(StagingFileName(0x500)), PointFor("c.dll", 1, 0x600));
    test::WriteBytes(dir.File(StagingFileName(0x600)), "a");

    // The second argument turns resuming on; the later call leaves it out and gets the plain
    // sweep.
    SweepStagingFiles(dir.path().wstring().c_str(), true);
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{pointName("kuvaro.exe"), StagingFileName(0x100)}));
    // Without resuming, a point is a leftover like any other.
    SweepStagingFiles(dir.path().wstring().c_str());
    EXPECT_TRUE(NamesIn(dir).empty());
}

// An unpack's point for `name` counting `unpacked` bytes of the output
// numbered `output`.
std::string UnpackPointFor(const std::string& name, std::uint64_t unpacked, std::uint32_t output) {
    UnpackPoint point;
    point.name = name;
    point.digestText = "0123456789abcdef0123456789abcdef";
    point.validator = "\"t\"";
    point.gzip.offset = 5;
    // Both output counts get the same value, so a point made for 10 bytes says 10 in either field.
    point.gzip.memberOut = point.gzip.unpacked = unpacked;
    point.output = output;
    return EncodeUnpackPoint(point);
}

// The same rule as for an archive's point, applied to the unpacked output: 12 bytes cover the 10
// counted and the pair stays, 9 do not and both files go. The torn point takes its output with it.
TEST(SweepStagingFiles, KeepsAnUnpacksPointWithItsOutputWhileTheOutputHoldsWhatItCounts) {
    test::TempDir dir;
    auto pointName = [](const std::string& name) { return StagingFileName(ResumePointNumber(name)); };
    test::WriteBytes(dir.File(pointName("kuvaro.exe")), UnpackPointFor("kuvaro.exe", 10, 0x100));
    test::WriteBytes(dir.File(StagingFileName(0x100)), std::string(12, 'a'));
    test::WriteBytes(dir.File(pointName("gdiplus.dll")), UnpackPointFor("gdiplus.dll", 10, 0x200));
    test::WriteBytes(dir.File(StagingFileName(0x200)), std::string(9, 'a'));
    const std::string torn = UnpackPointFor("b.dll", 1, 0x400);
    test::WriteBytes(dir.File(pointName("b.dll")), torn.substr(0, torn.size() - 1));
    test::WriteBytes(dir.File(StagingFileName(0x400)), "a");

    SweepStagingFiles(dir.path().wstring().c_str(), true);
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{pointName("kuvaro.exe"), StagingFileName(0x100)}));
    SweepStagingFiles(dir.path().wstring().c_str());
    EXPECT_TRUE(NamesIn(dir).empty());
}

TEST(SweepStagingFiles, MissingOrEmptyFolderIsNothingToDo) {
    test::TempDir dir;
    SweepStagingFiles(dir.path().wstring().c_str());
    SweepStagingFiles(dir.WideFile("no such folder").c_str());
    // Also shows that the sweep did not create the missing folder, which would be listed here.
    EXPECT_TRUE(NamesIn(dir).empty());
}

TEST(StagingFile, EmptyFileWithAStagingNameDeletedWithItsOwner) {
    test::TempDir dir;
    std::string path;
    {
        StagingFile file(dir.path().wstring().c_str());
        ASSERT_TRUE(file.created());
        path = test::Narrow(file.path());
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(path.rfind(dir.path().string() + "\\", 0), 0u) << path;
        EXPECT_TRUE(IsStagingFileName(BaseName(file.path()))) << path;
        EXPECT_EQ(test::ReadBytes(path), "");
        // Written by path while the owner lives, so the owner must not lock others out, and its
        // deletion has to work on a file with content.
        test::WriteBytes(path, "half unpacked");
    }
    EXPECT_FALSE(Exists(path));
}

TEST(StagingFile, TwoAtOnceGetDifferentNamesAndMovedAwayIsNotAnError) {
    test::TempDir dir;
    const std::string target = dir.File("kuvaro.exe");
    {
        StagingFile a(dir.path().wstring().c_str()), b(dir.path().wstring().c_str());
        ASSERT_TRUE(a.created() && b.created());
        EXPECT_NE(std::wstring(a.path()), std::wstring(b.path()));
        // The owner's path now names nothing. Its destructor must accept that and leave the moved
        // file alone, while b still deletes its own.
        ASSERT_TRUE(::MoveFileExW(a.path(), test::Wide(target).c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    EXPECT_EQ(NamesIn(dir), std::set<std::string>{"kuvaro.exe"});
}

// The bytes are written through another handle, so Flush has to work on the file by then, not on
// anything the object wrote itself.
TEST(StagingFile, FlushKeepsTheContent) {
    test::TempDir dir;
    StagingFile file(dir.path().wstring().c_str());
    ASSERT_TRUE(file.created());
    test::WriteBytes(test::Narrow(file.path()), test::PatternBytes(70000));
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ(test::ReadBytes(test::Narrow(file.path())), test::PatternBytes(70000));
}

TEST(StagingFile, FolderThatCannotHoldFilesLeavesThePathEmpty) {
    test::TempDir dir;
    const struct {
        const char* what;
        // MAX_PATH is 260, so this one component is already longer than the 255 characters a file
        // name may have.
        std::wstring folder;
    } cases[] = {
        {"missing folder", dir.WideFile("no such folder")},
        {"path too long", dir.path().wstring() + L"\\" + std::wstring(MAX_PATH, L'a')},
    };
    for (const auto& c : cases) {
        StagingFile file(c.folder.c_str());
        EXPECT_FALSE(file.created()) << c.what;
        EXPECT_EQ(std::wstring(file.path()), L"") << c.what;
        // Flushing a file that was never created reports failure rather than success for nothing
        // done.
        EXPECT_FALSE(file.Flush()) << c.what;
    }
}

// The sweep and the staging file in a folder named outside the system code
// page: the byte-string calls would look for a folder with '?' in its name.
TEST(StagingFile, InAFolderNamedOutsideTheSystemCodePage) {
    test::TempDir dir;
    const std::wstring folder = dir.WideFile("") + L"\uD504\uB85C\uD544";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    // The handle is closed in the same statement block that makes the file, as the sweep spares
    // files still held open.
    const std::wstring leftover = folder + L"\\" + WideName(StagingFileName(0x00000001u));
    { UniqueFile made(::CreateFileW(leftover.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)); }
    SweepStagingFiles(folder.c_str());
    EXPECT_EQ(::GetFileAttributesW(leftover.c_str()), INVALID_FILE_ATTRIBUTES);
    {
        StagingFile file(folder.c_str());
        ASSERT_TRUE(file.created());
        EXPECT_TRUE(file.Flush());
    }
    // RemoveDirectory takes only an empty folder, so success also proves that the staging file was
    // deleted.
    EXPECT_TRUE(::RemoveDirectoryW(folder.c_str()));
}

}  // namespace
}  // namespace kuvaro
