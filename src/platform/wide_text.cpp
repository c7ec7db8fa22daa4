/*
 * Converts bytes to wide text through a given code page and feeds message boxes with the result.
 */
#include "platform/wide_text.h"

#include <climits>

namespace kuvaro {

std::wstring WideFromCodePage(const std::string& bytes, UINT codePage) {
    // The system call takes its length as an int and fails on zero, so empty and oversized input
    // both give an empty text.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
    const int byteCount = static_cast<int>(bytes.size());
    // This first call only measures. As the length is passed explicitly, no terminating zero is
    // counted: the Shift_JIS bytes 82 A0 give 1.
    const int wideCount = ::MultiByteToWideChar(codePage, 0, bytes.data(), byteCount, nullptr, 0);
    if (wideCount <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(wideCount), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), byteCount, &text[0], wideCount);
    return text;
}

int ShowBoxInCodePage(HWND owner, const std::string& text, UINT textCodePage, const char* caption, UINT flags) {
    const std::wstring wideText = WideFromCodePage(text, textCodePage);
    // A null caption asks the system for its own ("Error"); an empty one would show nothing.
    const std::wstring wideCaption = caption ? WideFromCodePage(caption, kShiftJisCodePage) : std::wstring();
    return ::MessageBoxW(owner, wideText.c_str(), caption ? wideCaption.c_str() : nullptr, flags);
}

int ShowShiftJisBox(HWND owner, const std::string& text, const char* caption, UINT flags) {
    return ShowBoxInCodePage(owner, text, kShiftJisCodePage, caption, flags);
}

}  // namespace kuvaro
