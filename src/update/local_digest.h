// The digest of a program file, computed on a thread of its own while the
// worker waits for the published digest text.
#pragma once

#include <string>

#include "platform/thread.h"

namespace kuvaro {

class LocalDigest {
public:
    // Starts digesting `path` at once. When no thread can be had, the digest
    // is computed on the caller's thread when it is taken.
    explicit LocalDigest(std::wstring path);
    // Waits for the thread: neither it nor its file handle outlives the object.
    virtual ~LocalDigest();
    LocalDigest(const LocalDigest&) = delete;
    LocalDigest& operator=(const LocalDigest&) = delete;

    // Waits, then returns ComputeFileMd5Hex of the path as it was digested.
    std::string Take();
    // Waits, then digests the file again as it is now: for a caller whose
    // wait was long enough for the file to have changed.
    std::string TakeFresh();

private:
    // The thread's body: the digest into digest_, computed_ set when made.
    void Digest();
    // Waits for the thread, if one runs, and lets it go.
    void Wait();

    std::wstring path_;
    std::string digest_;
    bool computed_ = false;  // written by the thread, read only after waiting for it
    Thread thread_;
};

}  // namespace kuvaro
