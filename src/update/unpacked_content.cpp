#include "update/unpacked_content.h"

#include <utility>

namespace kuvaro {
namespace {

// Blocks are made as the hash falls behind, then go round between the two
// threads and are never given back to the heap: under Wine a block of a
// megabyte or more is mapped and unmapped for every allocation, which made
// the hash twice as slow. At most kBlocks keep memory flat when the unpack
// runs ahead of the hash, which it can, since under Wine SHA-256 is slower
// than inflating.
constexpr std::size_t kBlockBytes = 1024 * 1024;
constexpr std::size_t kBlocks = 8;

}  // namespace

UnpackedContent::UnpackedContent() { Md5Init(md5_); }

UnpackedContent::~UnpackedContent() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.Join();
}

void UnpackedContent::Unpacked(const unsigned char* data, std::size_t length) {
    Md5Update(md5_, data, length);
    size_ += length;
    if (length > 0 && blocks_ == 0) {
        filling_.reserve(kBlockBytes);
        blocks_ = 1;
    }
    while (length > 0) {
        const std::size_t room = kBlockBytes - filling_.size();
        const std::size_t taken = length < room ? length : room;
        filling_.insert(filling_.end(), data, data + taken);
        data += taken;
        length -= taken;
        if (filling_.size() == kBlockBytes) HandOver();
    }
}

void UnpackedContent::HandOver() {
    if (!threadTried_) {
        threadTried_ = true;
        thread_.Start([this] { HashOnThread(); });
    }
    if (!thread_.Running()) {
        sha_.Update(filling_.data(), filling_.size());
        filling_.clear();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The digest is lost already; the bytes still go to the file and the MD5.
    if (hashFailed_) {
        filling_.clear();
        return;
    }
    waiting_.push_back(std::move(filling_));
    changed_.notify_all();
    if (spare_.empty() && blocks_ < kBlocks) {
        ++blocks_;
        lock.unlock();
        filling_ = Block();
        filling_.reserve(kBlockBytes);
        return;
    }
    changed_.wait(lock, [this] { return !spare_.empty() || hashFailed_; });
    if (spare_.empty()) {
        filling_ = Block();
        return;
    }
    filling_ = std::move(spare_.back());
    spare_.pop_back();
}

void UnpackedContent::HashOnThread() {
    // An exception leaving the thread would end the process in
    // std::terminate, with no box and no trace. The digest is failed
    // instead, which refuses the file like any hash CNG could not make.
    try {
        HashBlocks();
    } catch (...) {
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            hashFailed_ = true;
        } catch (...) {
            hashFailed_ = true;
        }
        // The worker may be waiting for a spare block that will never come.
        changed_.notify_all();
    }
}

void UnpackedContent::HashBlocks() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
        if (waiting_.empty()) return;
        Block block = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        sha_.Update(block.data(), block.size());
        block.clear();
        lock.lock();
        spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

bool UnpackedContent::Finish(ContentDigests& digests) {
    if (!thread_.Running()) {
        // A file within one block, or no thread to be had.
        sha_.Update(filling_.data(), filling_.size());
        filling_.clear();
    } else if (!filling_.empty()) {
        HandOver();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    // The thread empties the queue before it ends.
    thread_.Join();
    unsigned char md5[kMd5DigestBytes];
    Md5Final(md5, md5_);
    digests.size = size_;
    digests.md5Text = Md5DigestToHex(md5);
    return sha_.Finish(digests.sha256) && !hashFailed_;
}

}  // namespace kuvaro
