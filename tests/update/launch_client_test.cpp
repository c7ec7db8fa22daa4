// The client's start meeting an error that need not recur: one more try
// after a short pause, and none once the window is gone. The direct start
// is scripted; what the client and the box do is the end-to-end tests'.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "update/launch_client.h"

namespace kuvaro {
namespace {

// The errors the scripted start gives, one per try, then 0.
std::vector<std::uint32_t> g_errors;
std::vector<DWORD> g_triedAt;
std::vector<std::wstring> g_commandLines;
std::atomic<int> g_tries(0);

std::uint32_t ScriptedStart(const wchar_t*, wchar_t* commandLine, const wchar_t*, STARTUPINFOW*) {
    g_triedAt.push_back(::GetTickCount());
    g_commandLines.push_back(commandLine);
    // As CreateProcessW may do, the buffer is written into.
    commandLine[0] = L'#';
    const std::size_t tried = g_triedAt.size() - 1;
    ++g_tries;
    return tried < g_errors.size() ? g_errors[tried] : 0;
}

const std::uint32_t kTransient[] = {ERROR_INTERNAL_ERROR, ERROR_SHARING_VIOLATION, ERROR_NO_SYSTEM_RESOURCES};

LaunchRequest Request(const std::atomic<bool>& running) {
    LaunchRequest request;
    request.running = &running;
    request.clientPath = L"C:\\app\\kuvaro.exe";
    request.appFolder = L"C:\\app";
    request.baseAddress = "http://h/files/";
    return request;
}

TEST(LaunchClient, ATransientErrorIsTriedOnceMoreAfterThePause) {
    for (const std::uint32_t error : kTransient) {
        SCOPED_TRACE(error);
        g_errors = {error};
        g_triedAt.clear();
        g_commandLines.clear();
        std::atomic<bool> running(true);
        LaunchClientWith(Request(running), ScriptedStart);
        ASSERT_EQ(g_triedAt.size(), 2u);
        EXPECT_GE(g_triedAt[1] - g_triedAt[0], kTransientStartPauseMs);
        // The second try gets the command line whole again.
        EXPECT_EQ(g_commandLines[1], g_commandLines[0]);
        EXPECT_EQ(g_commandLines[0], L"C:\\app\\kuvaro.exe http://h/files/");
    }
}

TEST(LaunchClient, OnlyThoseErrorsAreTransient) {
    for (const std::uint32_t error : kTransient)
        EXPECT_TRUE(IsTransientStartError(error)) << error;
    // The file itself is wrong, missing or refused: another try would only
    // delay the box.
    const std::uint32_t lasting[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT,
                                     ERROR_BAD_FORMAT,     ERROR_NOT_ENOUGH_MEMORY, 0u};
    for (const std::uint32_t error : lasting)
        EXPECT_FALSE(IsTransientStartError(error)) << error;
}

TEST(LaunchClient, AWindowClosedDuringThePauseStartsNothingMore) {
    g_errors = {ERROR_INTERNAL_ERROR};
    g_triedAt.clear();
    g_commandLines.clear();
    std::atomic<bool> running(true);
    g_tries = 0;
    std::thread closer([&] {
        const DWORD start = ::GetTickCount();
        while (g_tries == 0 && ::GetTickCount() - start < 5000) ::Sleep(1);
        running = false;
    });
    // Returns without a box: one would hold this test until dismissed.
    LaunchClientWith(Request(running), ScriptedStart);
    closer.join();
    EXPECT_EQ(g_triedAt.size(), 1u);
}

}  // namespace
}  // namespace kuvaro
