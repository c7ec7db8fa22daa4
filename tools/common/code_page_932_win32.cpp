/*
 * Converts between UTF-8 and code page 932 by way of UTF-16, since each Win32 call has wide text
 * on one side. Every conversion runs twice, first without a buffer to learn the size and then into
 * a string of that size. Text that cannot be converted gives false, while any other failure of a
 * call throws.
 */
#include "common/code_page_932.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace kuvaro::tools {
namespace {

constexpr UINT kCodePage932 = 932;

// Takes the error code as an argument because building the message may itself change the thread's
// last error.
[[noreturn]] void ThrowFailure(const char* call, DWORD error) {
    throw std::runtime_error(std::string(call) + " for code page 932 failed with error " + std::to_string(error));
}

}  // namespace

bool EncodeCodePage932(const std::string& utf8, std::string& cp932) {
    cp932.clear();
    // Both calls fail on an empty input rather than return nothing.
    if (utf8.empty()) return true;
    // The calls take their lengths as int, so a larger size would not survive the cast below.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int utf8Bytes = static_cast<int>(utf8.size());
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail with ERROR_NO_UNICODE_TRANSLATION instead of
    // being replaced. As the length is explicit, the count includes no terminator: the three bytes
    // of "あ" give 1 unit, which later becomes 2 bytes.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8Bytes, nullptr, 0);
    if (units <= 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_UNICODE_TRANSLATION) return false;
        ThrowFailure("MultiByteToWideChar", error);
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), utf8Bytes, &wide[0], units);
    const DWORD convertError = GetLastError();
    if (units <= 0) ThrowFailure("MultiByteToWideChar", convertError);

    // Without WC_NO_BEST_FIT_CHARS, Windows writes a look-alike ("〜" as the
    // code of "～") and does not say so; with it, such a character becomes
    // the default character and usedDefault tells.
    BOOL usedDefault = FALSE;
    int bytes =
        WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, wide.data(), units, nullptr, 0, nullptr, &usedDefault);
    const DWORD measureError = GetLastError();
    if (bytes <= 0) ThrowFailure("WideCharToMultiByte", measureError);
    // The flag is needed because a default character in the output could equally be a genuine one
    // from the message.
    if (usedDefault) return false;
    cp932.assign(static_cast<std::size_t>(bytes), '\0');
    bytes = WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, wide.data(), units, &cp932[0], bytes, nullptr,
                                &usedDefault);
    const DWORD encodeError = GetLastError();
    if (bytes <= 0) ThrowFailure("WideCharToMultiByte", encodeError);
    cp932.resize(static_cast<std::size_t>(bytes));
    return !usedDefault;
}

bool DecodeCodePage932(const std::string& cp932, std::string& utf8) {
    utf8.clear();
    if (cp932.empty()) return true;
    if (cp932.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int bytesIn = static_cast<int>(cp932.size());
    int units = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, cp932.data(), bytesIn, nullptr, 0);
    if (units <= 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_UNICODE_TRANSLATION) return false;
        ThrowFailure("MultiByteToWideChar", error);
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    units = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, cp932.data(), bytesIn, &wide[0], units);
    const DWORD convertError = GetLastError();
    if (units <= 0) ThrowFailure("MultiByteToWideChar", convertError);
    // For CP_UTF8 the default character and its flag must both be null, or the call fails. Nothing
    // is lost by that, as every character decoded above has a UTF-8 form.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    const DWORD measureError = GetLastError();
    if (bytes <= 0) ThrowFailure("WideCharToMultiByte", measureError);
    utf8.assign(static_cast<std::size_t>(bytes), '\0');
    bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], bytes, nullptr, nullptr);
    const DWORD encodeError = GetLastError();
    if (bytes <= 0) ThrowFailure("WideCharToMultiByte", encodeError);
    utf8.resize(static_cast<std::size_t>(bytes));
    return true;
}

}  // namespace kuvaro::tools
