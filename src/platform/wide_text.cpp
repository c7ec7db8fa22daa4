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

}  // namespace kuvaro
