// The bytes of TLS records as they come off the socket, before Schannel
// decrypts them: where the next receive goes, whether the first record held
// is whole, and what is kept once part of it has been taken. Pure byte
// handling, no socket and no Schannel call: built for Windows and natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/wire_limits.h"

namespace kuvaro {

// A record's header: content type, protocol version, length (RFC 5246 6.2).
constexpr std::size_t kTlsRecordHeaderBytes = 5;
// The longest encrypted fragment a TLS 1.2 peer may send (RFC 5246 6.2.3);
// TLS 1.3 allows less (RFC 8446 5.2).
constexpr std::size_t kTlsMaxCiphertextBytes = 16384 + 2048;
constexpr std::size_t kTlsMaxRecordBytes = kTlsRecordHeaderBytes + kTlsMaxCiphertextBytes;
// Room for a handshake flight, whose certificate chain may span several
// records, and for a receive of an archive's size beside the beginning of a
// record: under Wine each receive costs wineserver round trips whatever its
// size, and 64 KiB receives made a body inside TLS twice as slow as outside.
constexpr std::size_t kTlsInboxBytes = static_cast<std::size_t>(kFileReceiveBytes) + kTlsMaxRecordBytes;

enum class TlsFrame {
    kIncomplete,  // the first record is not all there yet (or nothing is)
    kRecord,      // the first record is whole
    kMalformed,   // no TLS record begins here: a peer that does not speak TLS
};

// How the record at the start of `data` stands. A header whose content type
// is none of TLS's four, whose major version is not 3, or whose length passes
// kTlsMaxCiphertextBytes is malformed as soon as it is there.
TlsFrame FrameOf(const unsigned char* data, std::size_t size, std::size_t* recordBytes);

// The received ciphertext not yet taken by Schannel, in one fixed buffer.
// Taking bytes from the front moves nothing: a record at a time would
// otherwise move all the records behind it.
class TlsInbox {
public:
    TlsInbox();

    unsigned char* data() { return buffer_.get() + start_; }
    std::size_t size() const { return end_ - start_; }
    bool empty() const { return start_ == end_; }

    // Where the next receive writes, and how much it may write; 0 once full.
    unsigned char* space() { return buffer_.get() + end_; }
    std::size_t spaceSize() const { return kTlsInboxBytes - end_; }
    // `count` bytes were received into space().
    void Received(std::size_t count);
    // Moves what is held to the front, so that all the rest is room for the
    // next receive. Cheap before a receive, when less than a record is held.
    void MakeRoom();

    TlsFrame First(std::size_t* recordBytes) const { return FrameOf(buffer_.get() + start_, size(), recordBytes); }

    // Schannel took everything but the last `extraBytes` (its "extra"
    // buffer): those are what is held now. More than is held keeps everything.
    void KeepLast(std::size_t extraBytes);
    void Clear() { start_ = end_ = 0; }

private:
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kuvaro
