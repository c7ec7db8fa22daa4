// A new launcher that starts and never takes over: what one that cannot
// reach the service looks like to the launcher that handed over to it. It
// ends by itself after a minute, so a test that fails leaves nothing behind
// for long.
#include <windows.h>

int main() {
    ::Sleep(60000);
    return 0;
}
