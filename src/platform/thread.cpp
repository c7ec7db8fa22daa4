#include "platform/thread.h"

#include <process.h>

#include <cerrno>
#include <new>
#include <utility>

namespace kuvaro {
namespace {

unsigned __stdcall Entry(void* parameter) {
    // The body is the thread's own from here: Start has let go of it.
    auto* body = static_cast<std::function<void()>*>(parameter);
    // An exception leaving the entry would end the process in
    // std::terminate, with no box and no trace.
    try {
        (*body)();
    } catch (...) {
    }
    delete body;
    return 0;
}

}  // namespace

bool Thread::Start(std::function<void()> body) {
    if (handle_) {
        errno = EBUSY;
        return false;
    }
    auto* owned = new (std::nothrow) std::function<void()>(std::move(body));
    if (owned == nullptr) {
        errno = ENOMEM;
        return false;
    }
    // _beginthreadex rather than CreateThread: the C runtime sets up its
    // per-thread state (errno, the locale) for the thread, and the handle it
    // returns is ours to wait on and close.
    const uintptr_t started = ::_beginthreadex(nullptr, 0, Entry, owned, 0, nullptr);
    if (started == 0) {
        delete owned;
        return false;
    }
    handle_.reset(reinterpret_cast<HANDLE>(started));
    return true;
}

void Thread::Join() noexcept {
    if (!handle_) return;
    // The end of the thread is also what makes its writes visible here.
    ::WaitForSingleObject(handle_.get(), INFINITE);
    handle_.reset();
}

}  // namespace kuvaro
