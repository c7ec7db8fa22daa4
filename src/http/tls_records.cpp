#include "http/tls_records.h"

#include <cstring>

namespace kuvaro {
namespace {

constexpr unsigned char kContentChangeCipherSpec = 20;
constexpr unsigned char kContentApplicationData = 23;
constexpr unsigned char kTlsMajorVersion = 3;

}  // namespace

TlsFrame FrameOf(const unsigned char* data, std::size_t size, std::size_t* recordBytes) {
    // Each header byte is judged as soon as it is there: a plain HTTP answer
    // on a TLS port fails on its first byte instead of waiting for five.
    if (size >= 1 && (data[0] < kContentChangeCipherSpec || data[0] > kContentApplicationData))
        return TlsFrame::kMalformed;
    if (size >= 2 && data[1] != kTlsMajorVersion) return TlsFrame::kMalformed;
    if (size < kTlsRecordHeaderBytes) return TlsFrame::kIncomplete;
    const std::size_t length = (static_cast<std::size_t>(data[3]) << 8) | data[4];
    if (length > kTlsMaxCiphertextBytes) return TlsFrame::kMalformed;
    if (size < kTlsRecordHeaderBytes + length) return TlsFrame::kIncomplete;
    *recordBytes = kTlsRecordHeaderBytes + length;
    return TlsFrame::kRecord;
}

TlsInbox::TlsInbox() : buffer_(new unsigned char[kTlsInboxBytes]) {}

void TlsInbox::Received(std::size_t count) { end_ += count < spaceSize() ? count : spaceSize(); }

void TlsInbox::MakeRoom() {
    if (start_ == 0) return;
    std::memmove(buffer_.get(), buffer_.get() + start_, size());
    end_ -= start_;
    start_ = 0;
}

void TlsInbox::KeepLast(std::size_t extraBytes) {
    if (extraBytes >= size()) return;
    start_ = end_ - extraBytes;
}

}  // namespace kuvaro
