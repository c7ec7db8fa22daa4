// The digests of a program file taken from the bytes its unpack writes, for
// a launcher with release keys. Reading the file again afterwards, as the
// unsigned update does for its MD5, would add a full SHA-256 pass after the
// unpack; under Wine that pass alone takes longer than the unpack. Here the
// MD5 runs beside the unpack on the worker, the SHA-256 on a thread of its
// own, so that the hash overlaps the unpack (and with it the download)
// instead of following it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "integrity/content_digests.h"
#include "integrity/md5.h"
#include "integrity/sha256.h"
#include "platform/thread.h"

namespace kuvaro {

class UnpackedContent final {
public:
    // Makes no thread and no block yet: a small file that fits one block
    // is hashed in place at Finish, without the thread's start.
    UnpackedContent();
    // Stops and waits for the thread: it never outlives the object.
    ~UnpackedContent();
    UnpackedContent(const UnpackedContent&) = delete;
    UnpackedContent& operator=(const UnpackedContent&) = delete;

    // The next bytes written, in order.
    void Unpacked(const unsigned char* data, std::size_t length);

    // Waits until every byte is digested. False when CNG failed or the
    // hash thread could not go on; the object is spent afterwards.
    bool Finish(ContentDigests& digests);

private:
    using Block = std::vector<unsigned char>;
    // The thread's body: HashBlocks, with whatever it throws turned into a
    // failed digest.
    void HashOnThread();
    void HashBlocks();
    // Queues the full block for the thread and takes a spare one to fill.
    void HandOver();

    Md5Context md5_;
    std::uint64_t size_ = 0;
    Sha256Hasher sha_;
    Block filling_;
    std::size_t blocks_ = 0;     // made so far, filling_ included; at most kBlocks
    bool threadTried_ = false;   // started at the first full block
    // Shared with the thread, under mutex_: full blocks waiting to be
    // hashed, hashed ones to fill again, and whether any more will come.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> waiting_;
    std::vector<Block> spare_;
    bool ending_ = false;
    // Set by the thread when it stopped on an exception; Finish then fails.
    std::atomic<bool> hashFailed_{false};
    // Not running before the first full block, nor when none could be had:
    // hashed in place then.
    Thread thread_;
};

}  // namespace kuvaro
