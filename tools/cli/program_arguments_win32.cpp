/*
 * Rebuilds the argument list from the wide command line, choosing a code page for each argument.
 * The loop carries one flag from an option to the argument after it, because "--message text"
 * splits the option from its value while "--message=text" holds both. Narrow does the conversion
 * for either form.
 */
#include "cli/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <climits>

#include "platform/unique_handle.h"

namespace kuvaro::cli {
namespace {

constexpr wchar_t kMessageOption[] = L"--message";
// The terminator is not counted, which leaves 9.
constexpr std::size_t kMessageOptionChars = sizeof(kMessageOption) / sizeof(kMessageOption[0]) - 1;

// CommandLineToArgvW hands out one LocalAlloc block for the whole array.
struct LocalMemoryTraits {
    using Handle = HLOCAL;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { ::LocalFree(h); }
};

// `wide` in code page `codePage`; characters the code page lacks become
// what WideCharToMultiByte makes of them, as in the C runtime's argv.
std::string Narrow(UINT codePage, const std::wstring& wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    const int units = static_cast<int>(wide.size());
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // or written.
    const int bytes = WideCharToMultiByte(codePage, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), units, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // Frees the array on every return; the strings in args are copies and outlive it.
    const UniqueResource<LocalMemoryTraits> owner(reinterpret_cast<HLOCAL>(wide));
    if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);

    std::vector<std::string> args;
    bool messageNext = false;
    for (int i = 1; i < count; ++i) {
        const std::wstring arg = wide[i];
        if (messageNext) {
            args.push_back(Narrow(CP_UTF8, arg));
        } else if (arg.compare(0, kMessageOptionChars + 1, std::wstring(kMessageOption) + L"=") == 0) {
            // For "--message=abc" the first 10 characters go through the system code page and
            // "abc" becomes UTF-8.
            args.push_back(Narrow(CP_ACP, arg.substr(0, kMessageOptionChars + 1)) +
                           Narrow(CP_UTF8, arg.substr(kMessageOptionChars + 1)));
        } else {
            args.push_back(Narrow(CP_ACP, arg));
        }
        // A value that itself reads "--message" does not announce another: in "--message --message
        // x", x is an ordinary argument.
        messageNext = !messageNext && arg == kMessageOption;
    }
    return args;
}

}  // namespace kuvaro::cli
