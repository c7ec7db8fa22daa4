// The two process-wide objects that exist before the entry point runs and
// are destroyed after it returns, in reverse order: the socket library is
// stopped last, after every socket has been closed.
#pragma once

#include <string>

namespace kuvaro {

// Winsock 1.1 for the whole process. A failed start shows its box and
// changes nothing else: every download then fails and is retried.
class WinsockStartup {
public:
    WinsockStartup();
    virtual ~WinsockStartup();
    WinsockStartup(const WinsockStartup&) = delete;
    WinsockStartup& operator=(const WinsockStartup&) = delete;
};

// Registers the updater window class (never unregistered) and makes the
// progress-bar class available to the process. A failed registration is
// seen later, when the window cannot be created.
class WindowClassRegistration {
public:
    WindowClassRegistration();
    virtual ~WindowClassRegistration();
    WindowClassRegistration(const WindowClassRegistration&) = delete;
    WindowClassRegistration& operator=(const WindowClassRegistration&) = delete;

    std::string className;
};

}  // namespace kuvaro
