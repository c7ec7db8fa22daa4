#include "update/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "update/handover_text.h"

namespace kuvaro {
namespace {

// A tick count that jumps at each read, by a quarter of the limit under
// test: the limit passes after a few waits of a slice each.
std::uint32_t jumpingNow = 0;
std::uint32_t jump = 0;
const WaitClock kJumpingClock = {[] { return jumpingNow += jump; }, [] {}};

std::wstring BesideThisTest(const wchar_t* leaf) {
    const std::wstring own = OwnProgramPath();
    return own.substr(0, own.find_last_of(L"\\/") + 1) + leaf;
}

// Abandoned, and tried again at a later start: behind a slow proxy or a
// sign-in prompt a good launcher takes longer than the limit.
TEST(HandOverTo, ASuccessorThatNeverTakesOverIsAbandonedAtTheLimitAsNotTakenOver) {
    // The lock the launcher holds while it works, which the handover passes on.
    UniqueMutex lock(::CreateMutexA(nullptr, FALSE, kSingleInstanceLock));
    ASSERT_TRUE(lock);
    const std::wstring successor = BesideThisTest(L"silent_successor.exe");
    std::atomic<bool> running{true};
    // The program's own limit (this test's is a test launcher's, shorter
    // than the real one), whatever the tick count's start.
    const std::uint32_t limit = TakeOverLimitMs();
    ASSERT_LT(limit, kTakeOverLimitMs);
    for (const std::uint32_t start : {0u, 0xFFFFFFFFu - limit / 2}) {
        SCOPED_TRACE(start);
        jumpingNow = start;
        jump = limit / 4;
        const HandoverResult result =
            HandOverTo(successor.c_str(), BesideThisTest(L"kuvaro.exe").c_str(), &running, kJumpingClock);
        EXPECT_EQ(result.error, kSuccessorSilent);
        EXPECT_EQ(result.fault, LauncherFault::kNotTakenOver);
        // The limit is waited out, and not one read of the clock past it.
        const std::uint32_t elapsed = jumpingNow - start;
        EXPECT_EQ(elapsed, limit + jump);
    }
}

// A program the system refuses to start would be refused again: refused, so
// that it is remembered and not fetched at every start. A start that fails
// with an error that says nothing of the program is counted instead: a
// folder, which Windows refuses with an access denied, fails under Wine with
// ERROR_INVALID_HANDLE.
TEST(HandOverTo, WhatTheSystemWillNotStartFailsForGood) {
    UniqueMutex lock(::CreateMutexA(nullptr, FALSE, kSingleInstanceLock));
    ASSERT_TRUE(lock);
    test::TempDir dir;
    const std::string notAProgram = dir.File("staged.exe");
    test::WriteBytes(notAProgram, "no program at all");
    const std::wstring target = dir.WideFile("kuvaro-launcher.exe");
    std::atomic<bool> running{true};
    for (const std::string& image : {notAProgram, dir.path().string()}) {
        SCOPED_TRACE(image);
        const HandoverResult result = HandOverTo(test::Wide(image).c_str(), target.c_str(), &running);
        EXPECT_NE(result.error, 0u);
        EXPECT_EQ(result.fault,
                  IsLastingStartRefusal(result.error) ? LauncherFault::kRefused : LauncherFault::kNotTakenOver);
        if (image == notAProgram) {
            EXPECT_EQ(result.fault, LauncherFault::kRefused) << result.error;
        }
    }
}

// Only an error that says the program itself is refused lasts. Any other
// may pass: under Wine, a new process killed before it is whole fails its
// CreateProcess with ERROR_INTERNAL_ERROR, whatever the program.
TEST(HandOverTo, OnlyAStartRefusedForTheProgramItselfLasts) {
    const struct {
        std::uint32_t error;
        bool lasting;
    } cases[] = {
        {ERROR_BAD_EXE_FORMAT, true},
        {ERROR_FILE_NOT_FOUND, true},  // under Wine, an MZ header with nothing behind it
        {ERROR_ACCESS_DENIED, true},
        {ERROR_EXE_MACHINE_TYPE_MISMATCH, true},
        {ERROR_ACCESS_DISABLED_BY_POLICY, true},
        {225, true},  // ERROR_VIRUS_INFECTED
        {740, true},  // ERROR_ELEVATION_REQUIRED
        {ERROR_INTERNAL_ERROR, false},
        {ERROR_NOT_ENOUGH_MEMORY, false},
        {ERROR_NO_SYSTEM_RESOURCES, false},
        {ERROR_SHARING_VIOLATION, false},
        {ERROR_INVALID_HANDLE, false},
        {ERROR_PATH_NOT_FOUND, false},
        {0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(IsLastingStartRefusal(c.error), c.lasting);
    }
}

UniqueProcess StartSilentProcess() {
    std::wstring image = BesideThisTest(L"silent_successor.exe");
    std::vector<wchar_t> commandLine(image.begin(), image.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return UniqueProcess();
    ::CloseHandle(started.hThread);
    return UniqueProcess(started.hProcess);
}

HANDLE Duplicate(HANDLE handle) {
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return copy;
}

TEST(HandoverComplete, AnOldLauncherThatDoesNotEndIsWaitedForUpToTheLimit) {
    UniqueProcess old = StartSilentProcess();
    ASSERT_TRUE(old);
    // The handover owns what it receives; the test keeps its own handle to
    // end the old launcher afterwards.
    HandoverText text;
    text.lock = reinterpret_cast<std::uintptr_t>(::CreateMutexW(nullptr, FALSE, nullptr));
    text.predecessor = reinterpret_cast<std::uintptr_t>(Duplicate(old.get()));
    text.predecessorId = ::GetProcessId(old.get());
    text.ready = reinterpret_cast<std::uintptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    text.targetName = L"kuvaro.exe";
    ASSERT_TRUE(::SetEnvironmentVariableW(kHandoverVariable, FormatHandover(text).c_str()));
    const Handover handover = Handover::Receive();
    ASSERT_TRUE(handover.received());

    std::atomic<bool> running{true};
    jumpingNow = 0xFFFFFFFFu - kPredecessorEndLimitMs / 2;
    jump = kPredecessorEndLimitMs / 4;
    const std::uint32_t start = jumpingNow;
    handover.Complete(&running, kJumpingClock);
    EXPECT_EQ(jumpingNow - start, kPredecessorEndLimitMs + jump);
    EXPECT_EQ(::WaitForSingleObject(old.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the old launcher was ended";
    ::TerminateProcess(old.get(), 1);
    ::WaitForSingleObject(old.get(), 5000);
}

}  // namespace
}  // namespace kuvaro
