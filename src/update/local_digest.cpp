#include "update/local_digest.h"

#include <utility>

#include "integrity/file_md5.h"

namespace kuvaro {

LocalDigest::LocalDigest(std::wstring path) : path_(std::move(path)) { thread_.Start([this] { Digest(); }); }

LocalDigest::~LocalDigest() { Wait(); }

void LocalDigest::Digest() {
    // A digest that could not be made here (it threw) is made again by
    // whoever takes it: computed_ stays false.
    digest_ = ComputeFileMd5Hex(path_.c_str());
    computed_ = true;
}

void LocalDigest::Wait() { thread_.Join(); }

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
