#include "platform/wide_text.h"

#include <climits>

namespace kuvaro {

std::wstring WideFromCodePage(const std::string& bytes, UINT codePage) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
    const int byteCount = static_cast<int>(bytes.size());
    const int wideCount = ::MultiByteToWideChar(codePage, 0, bytes.data(), byteCount, nullptr, 0);
    if (wideCount <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(wideCount), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), byteCount, &text[0], wideCount);
    return text;
}

std::string CodePageFromWide(const std::wstring& text, UINT codePage) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::string();
    const int wideCount = static_cast<int>(text.size());
    const int byteCount = ::WideCharToMultiByte(codePage, 0, text.data(), wideCount, nullptr, 0, nullptr, nullptr);
    if (byteCount <= 0) return std::string();
    std::string bytes(static_cast<std::size_t>(byteCount), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), wideCount, &bytes[0], byteCount, nullptr, nullptr);
    return bytes;
}

int ShowShiftJisBox(HWND owner, const std::string& text, const char* caption, UINT flags) {
    const std::wstring wideText = WideFromCodePage(text, kShiftJisCodePage);
    // A null caption asks the system for its own ("Error"); an empty one would show nothing.
    const std::wstring wideCaption = caption ? WideFromCodePage(caption, kShiftJisCodePage) : std::wstring();
    return ::MessageBoxW(owner, wideText.c_str(), caption ? wideCaption.c_str() : nullptr, flags);
}

}  // namespace kuvaro
