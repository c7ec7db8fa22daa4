#include "update/local_digest.h"

#include <process.h>

#include <utility>

#include "integrity/file_md5.h"

namespace kuvaro {

LocalDigest::LocalDigest(std::wstring path) : path_(std::move(path)) {
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, ThreadMain, this, 0, nullptr);
    thread_.reset(reinterpret_cast<HANDLE>(thread));
}

LocalDigest::~LocalDigest() { Wait(); }

unsigned __stdcall LocalDigest::ThreadMain(void* self) {
    auto* digest = static_cast<LocalDigest*>(self);
    // Nothing may leave the thread's entry; a digest that could not be made
    // here is made again by whoever takes it.
    try {
        digest->digest_ = ComputeFileMd5Hex(digest->path_.c_str());
        digest->computed_ = true;
    } catch (...) {
    }
    return 0;
}

void LocalDigest::Wait() {
    if (!thread_) return;
    // The end of the thread is also what makes its writes visible here.
    ::WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
}

std::string LocalDigest::Take() {
    Wait();
    if (!computed_) digest_ = ComputeFileMd5Hex(path_.c_str());
    computed_ = true;
    return digest_;
}

std::string LocalDigest::TakeFresh() {
    Wait();
    computed_ = false;
    return Take();
}

}  // namespace kuvaro
