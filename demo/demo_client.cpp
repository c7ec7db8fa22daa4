// The game client of the demo: a window of the client's class that shows the
// command line it was started with, so the player can see the base address
// the launcher handed over. It records its start in the file named by
// KUVARO_DEMO_CLIENT_LOG, so the demo script knows it ran.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string g_text;

LRESULT CALLBACK DemoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        RECT area;
        ::GetClientRect(window, &area);
        ::InflateRect(&area, -12, -12);
        ::DrawTextA(dc, g_text.c_str(), -1, &area, DT_LEFT | DT_WORDBREAK);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
    g_text = std::string("Kuvaro demo client\r\n\r\nStarted by the launcher with the base address:\r\n") + arguments;

    char logPath[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableA("KUVARO_DEMO_CLIENT_LOG", logPath, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
        if (std::FILE* log = std::fopen(logPath, "ab")) {
            std::fprintf(log, "%s\n", ::GetCommandLineA());
            std::fclose(log);
        }
    }

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DemoWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "WC_KUVARO_WIN_APP_MAIN";
    ::RegisterClassA(&windowClass);
    HWND window = ::CreateWindowExA(0, "WC_KUVARO_WIN_APP_MAIN", "Kuvaro", WS_OVERLAPPEDWINDOW, 80, 60, 560, 200,
                                    nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ::ShowWindow(window, SW_SHOWNORMAL);

    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return 0;
}
