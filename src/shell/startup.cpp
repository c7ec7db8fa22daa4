#include "shell/startup.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include "update/message_box.h"
#include "update/texts.h"
#include "shell/updater_window.h"

namespace kuvaro {

WinsockStartup::WinsockStartup() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        ShowShiftJisBox(nullptr, kNoSocketsText, kNoSocketsCaption, MB_ICONERROR | MB_OK);
}

WinsockStartup::~WinsockStartup() {
    WSACancelBlockingCall();
    WSACleanup();
}

WindowClassRegistration::WindowClassRegistration() : className(kUpdaterWindowClass) {
    // The bars are common controls; without a manifest this selects the
    // classic, continuous progress bar of comctl32 version 5.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    WNDCLASSA windowClass = {};
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = UpdaterWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // COLOR_MENU + 1, the value 5, not the usual COLOR_WINDOW + 1.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
    windowClass.lpszClassName = className.c_str();
    RegisterClassA(&windowClass);
}

WindowClassRegistration::~WindowClassRegistration() { className.clear(); }

}  // namespace kuvaro
