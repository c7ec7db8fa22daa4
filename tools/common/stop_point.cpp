/*
 * Ends the process on the spot when an environment variable holds exactly the given name.
 */
#include "common/stop_point.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace kuvaro::tools {

void StopPoint(const std::string& point) {
    const char* wanted = std::getenv("KUVARO_PUBLISH_STOP_AT");
    if (!wanted || point != wanted) return;
    std::fprintf(stderr, "kuvaro-publish: stopped at %s\n", point.c_str());
    // Flushed by hand, since neither way out below flushes stdio buffers.
    std::fflush(stderr);
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), kStoppedAtPoint);
#else
    ::_exit(kStoppedAtPoint);
#endif
}

}  // namespace kuvaro::tools
