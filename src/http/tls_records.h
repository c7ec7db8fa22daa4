// The bytes of TLS records as they come off the socket, before Schannel
// decrypts them: where the next receive goes, whether the first record held
// is whole, and what is kept once part of it has been taken. Pure byte
// handling, no socket and no Schannel call: built for Windows and natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kuvaro {

// A record's header: content type, protocol version, length (RFC 5246 6.2).
constexpr std::size_t kTlsRecordHeaderBytes = 5;
// The longest encrypted fragment a TLS 1.2 peer may send (RFC 5246 6.2.3);
// TLS 1.3 allows less (RFC 8446 5.2).
constexpr std::size_t kTlsMaxCiphertextBytes = 16384 + 2048;
constexpr std::size_t kTlsMaxRecordBytes = kTlsRecordHeaderBytes + kTlsMaxCiphertextBytes;
// Room for a handshake flight, whose certificate chain may span several
// records, and for a few records of data per receive.
constexpr std::size_t kTlsInboxBytes = 64 * 1024;

enum class TlsFrame {
    kIncomplete,  // the first record is not all there yet (or nothing is)
    kRecord,      // the first record is whole
    kMalformed,   // no TLS record begins here: a peer that does not speak TLS
};

// How the record at the start of `data` stands. A header whose content type
// is none of TLS's four, whose major version is not 3, or whose length passes
// kTlsMaxCiphertextBytes is malformed as soon as it is there.
TlsFrame FrameOf(const unsigned char* data, std::size_t size, std::size_t* recordBytes);

// The received ciphertext not yet taken by Schannel, at the front of one
// fixed buffer.
class TlsInbox {
public:
    TlsInbox();

    unsigned char* data() { return buffer_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Where the next receive writes, and how much it may write; 0 once full.
    unsigned char* space() { return buffer_.get() + size_; }
    std::size_t spaceSize() const { return kTlsInboxBytes - size_; }
    // `count` bytes were received into space().
    void Received(std::size_t count);

    TlsFrame First(std::size_t* recordBytes) const { return FrameOf(buffer_.get(), size_, recordBytes); }

    // Schannel took everything but the last `extraBytes` (its "extra"
    // buffer): those move to the front. More than is held keeps everything.
    void KeepLast(std::size_t extraBytes);
    void Clear() { size_ = 0; }

private:
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t size_ = 0;
};

}  // namespace kuvaro
