#include "diag/launcher_log.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cwchar>
#include <string>

#include "diag/log_line.h"
#include "platform/unique_handle.h"

namespace kuvaro {
namespace {

constexpr wchar_t kLogFileName[] = L"launcher.log";
constexpr wchar_t kOlderLogFileName[] = L"launcher.old.log";

// Local application data is at most MAX_PATH characters; the rest is short.
constexpr std::size_t kLogPathChars = MAX_PATH + 64;

// Appends a backslash and `name` to `path` (a kLogPathChars buffer); false,
// with `path` as it was, when it would not fit.
bool AppendName(wchar_t* path, const wchar_t* name) {
    const std::size_t pathChars = std::wcslen(path);
    const std::size_t nameChars = std::wcslen(name);
    if (pathChars + 1 + nameChars + 1 > kLogPathChars) return false;
    path[pathChars] = L'\\';
    std::wmemcpy(path + pathChars + 1, name, nameChars + 1);
    return true;
}

// `folder` and `name` joined into `out` (a kLogPathChars buffer).
bool JoinName(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
    std::wmemcpy(out, folder, std::wcslen(folder) + 1);
    return AppendName(out, name);
}

// Appending only, so that every write lands at the end even when a second
// launcher appends too; a reader, a second writer and the roll-over of
// another process may all open or rename it meanwhile. The size is read
// through FILE_READ_ATTRIBUTES.
UniqueFile OpenForAppend(const wchar_t* path) {
    return UniqueFile(::CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct WindowsVersion {
    unsigned major = 0, minor = 0, build = 0;
};

// RtlGetVersion tells the truth where GetVersionEx answers 6.2 to a program
// without a manifest (Windows 8.1 and later).
WindowsVersion QueryWindowsVersion() {
    using RtlGetVersionFunction = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    WindowsVersion version;
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto rtlGetVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                    reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    RTL_OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtlGetVersion && rtlGetVersion(&info) == 0) {
        version.major = info.dwMajorVersion;
        version.minor = info.dwMinorVersion;
        version.build = info.dwBuildNumber;
    }
    return version;
}

// Its paths are set once, before any other thread exists; `started` then
// publishes them. Nothing here has a destructor to run at exit, so a trace
// made while the process ends still finds it whole.
class LauncherLog {
public:
    void Start(const wchar_t* const* folderChain, std::size_t folderCount) {
        wchar_t folder[kLogPathChars] = {};
        // Without CSIDL_FLAG_CREATE: a missing folder is the launcher's own
        // start-up failure to report, not this log's to mend.
        if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return;
        for (std::size_t i = 0; i < folderCount; ++i) {
            if (!AppendName(folder, folderChain[i])) return;
            ::CreateDirectoryW(folder, nullptr);
        }
        if (!JoinName(currentPath, folder, kLogFileName) || !JoinName(olderPath, folder, kOlderLogFileName)) return;
        started.store(true, std::memory_order_release);
    }

    void Append(const char* text, std::size_t length) const {
        if (!started.load(std::memory_order_acquire)) return;
        SYSTEMTIME now = {};
        ::GetLocalTime(&now);
        const LogTime time = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                              now.wMilliseconds};
        char line[kLogLineMaxBytes];
        const std::size_t lineBytes = FormatLogLine(time, text, length, line);

        UniqueFile file = OpenForAppend(currentPath);
        if (!file) return;
        LARGE_INTEGER size = {};
        if (!::GetFileSizeEx(file.get(), &size)) return;
        if (LogNeedsRollOver(static_cast<std::uint64_t>(size.QuadPart), lineBytes)) {
            file.reset();
            // A reader that holds the log without delete sharing stops the
            // move; the line is then left out rather than the cap broken.
            if (!::MoveFileExW(currentPath, olderPath, MOVEFILE_REPLACE_EXISTING)) return;
            file = OpenForAppend(currentPath);
            if (!file) return;
        }
        DWORD written = 0;
        ::WriteFile(file.get(), line, static_cast<DWORD>(lineBytes), &written, nullptr);
    }

private:
    wchar_t currentPath[kLogPathChars] = {};
    wchar_t olderPath[kLogPathChars] = {};
    std::atomic<bool> started{false};
};

LauncherLog theLog;

// What the caller may read from GetLastError (or WSAGetLastError, the same
// value) after a trace stays as it was.
class LastErrorKept {
public:
    LastErrorKept() : saved(::GetLastError()) {}
    ~LastErrorKept() { ::SetLastError(saved); }
    LastErrorKept(const LastErrorKept&) = delete;
    LastErrorKept& operator=(const LastErrorKept&) = delete;

private:
    DWORD saved;
};

}  // namespace

void StartLauncherLog(const char* launcherVersion, const wchar_t* const* folderChain, std::size_t folderCount) {
    LastErrorKept lastError;
    theLog.Start(folderChain, folderCount);
    const WindowsVersion windows = QueryWindowsVersion();
    // Out of memory for a line of text at start-up: the run goes on without it.
    try {
        const std::string header =
            RunHeaderText(launcherVersion, windows.major, windows.minor, windows.build, ::GetACP());
        theLog.Append(header.data(), header.size());
    } catch (...) {
    }
}

void AppendToLauncherLog(const char* text, std::size_t length) {
    LastErrorKept lastError;
    theLog.Append(text, length);
}

}  // namespace kuvaro
