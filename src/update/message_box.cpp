#include "update/message_box.h"

#include "platform/wide_text.h"

namespace kuvaro {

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
