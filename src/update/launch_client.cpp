#include "update/launch_client.h"

#include <shellapi.h>

#include <vector>

#include "http/report.h"
#include "platform/unique_handle.h"
#include "platform/wide_text.h"
#include "update/command_line.h"
#include "update/handover_text.h"
#include "update/message_box.h"
#include "update/texts.h"
#include "update/wait_while_running.h"

namespace kuvaro {
namespace {

// ShellExecute returns a value above this on success and the error otherwise.
constexpr INT_PTR kShellExecuteLastError = 32;

std::uint32_t CreateClientProcess(const wchar_t* program, wchar_t* commandLine, const wchar_t* folder,
                                  STARTUPINFOW* startup) {
    PROCESS_INFORMATION started{};
    // The program is named explicitly: with an unquoted path that contains
    // blanks the system would otherwise try the leading words as programs.
    // Nothing is inherited: sockets are inheritable from the moment they are
    // made, and the game would otherwise hold the launcher's trace socket or
    // a connection for as long as it runs.
    if (!::CreateProcessW(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, folder, startup, &started))
        return ::GetLastError();
    UniqueProcess process(started.hProcess);
    UniqueThread thread(started.hThread);
    // The window goes away only once the player can see the client.
    ::WaitForInputIdle(process.get(), INFINITE);
    return 0;
}

// Why nothing was started: the window went away while a start waited to be
// tried again. Never a system error code.
constexpr std::int32_t kNotStarted = -1;

// Runs the client; returns 0 once it is ready for input, otherwise the error
// code (already reported to the service), which may itself be 0 when the
// shell failed without saying why.
std::int32_t StartClient(const LaunchRequest& request, DirectStart start) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    // The client inherits no handle (below), so standard handles named here
    // would be values that mean nothing, or something else, in it.
    if (startup.dwFlags & STARTF_USESTDHANDLES) {
        startup.dwFlags &= ~static_cast<DWORD>(STARTF_USESTDHANDLES);
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    }
    // Whatever set it (a predecessor, or anyone who could write the
    // player's environment), the game has no use for it.
    ::SetEnvironmentVariableW(kHandoverVariable, nullptr);

    // The address is bytes from the server. Read in the system code page, as
    // the byte-string call would have read it, a client that takes its
    // command line as bytes gets back exactly what the server sent.
    const std::wstring baseAddress = WideFromCodePage(request.baseAddress, CP_ACP);
    // CreateProcessW may write into the command line, so it gets a copy.
    const std::wstring text = BuildClientCommandLine(request.clientPath, baseAddress);
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');

    std::uint32_t error = start(request.clientPath.c_str(), commandLine.data(), request.appFolder.c_str(), &startup);
    if (error != 0 && IsTransientStartError(error)) {
        // Once, after a short pause: a second failure is the player's to see.
        WaitWhileRunning(kTransientStartPauseMs, request.running);
        if (!request.running->load()) return kNotStarted;
        // CreateProcessW may have written into the buffer; the next try
        // gets the command line afresh.
        commandLine.assign(text.begin(), text.end());
        commandLine.push_back(L'\0');
        error = start(request.clientPath.c_str(), commandLine.data(), request.appFolder.c_str(), &startup);
    }
    if (error == 0) return 0;

    if (error == ERROR_BAD_EXE_FORMAT) {
        const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(request.window, L"open", request.clientPath.c_str(),
                                                                      baseAddress.c_str(), request.appFolder.c_str(),
                                                                      SW_SHOWNORMAL));
        if (result > kShellExecuteLastError) return 0;
        const auto code = static_cast<std::int32_t>(result);
        ReportError("ShellExecute", code, request.context);
        return code;
    }
    const auto code = static_cast<std::int32_t>(error);
    ReportError("CreateProcess", code, request.context);
    return code;
}

}  // namespace

bool IsTransientStartError(std::uint32_t error) {
    return error == ERROR_INTERNAL_ERROR || error == ERROR_SHARING_VIOLATION || error == ERROR_NO_SYSTEM_RESOURCES;
}

bool LaunchClient(const LaunchRequest& request) { return LaunchClientWith(request, CreateClientProcess); }

bool LaunchClientWith(const LaunchRequest& request, DirectStart start) {
    if (!request.running->load()) return false;
    const std::int32_t code = StartClient(request, start);
    // 0 from the shell means it ran out of memory: nothing useful to show.
    if (code != 0 && code != kNotStarted) {
        char text[256];
        ::wsprintfA(text, kClientStartFailedFormat, code);
        ShowShiftJisBox(request.window, text, nullptr, MB_OK);
    }
    return code == 0;
}

}  // namespace kuvaro
