// How long a run of the tool waits for another that holds the web root or
// the key, and the lock files' names: apart from the locks themselves, so
// that the command line can name them without the platform's headers.
#pragma once

#include <string>

namespace kuvaro::tools {

// How long a run waits for another to finish, and how it pauses between
// tries; a test hands in a pause that frees the other run instead.
struct LockWait {
    int budgetMs = 0;
    void (*pause)(int milliseconds) = nullptr;  // nullptr: the system's sleep
};

constexpr int kLockRetryMs = 200;
// The web root's lock, in the web root: a dot file, so that no release
// folder or program file can be mistaken for it.
constexpr char kWebRootLockName[] = ".kuvaro-publish.lock";
// A key's lock, beside its record: KEYFILE.lock.
constexpr char kKeyLockSuffix[] = ".lock";
// How long a run waits for another by default, and at most: an hour covers
// the slowest upload of a client, and a longer wait is a run left hanging.
constexpr unsigned kDefaultLockWaitSeconds = 60;
constexpr unsigned kMaxLockWaitSeconds = 3600;

// --wait's value: whole seconds, 0 to kMaxLockWaitSeconds, digits only.
// `seconds` is left alone on false.
inline bool ParseWaitSeconds(const std::string& text, unsigned& seconds) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > kMaxLockWaitSeconds) return false;
    seconds = value;
    return true;
}

}  // namespace kuvaro::tools
