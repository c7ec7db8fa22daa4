// The layers one connection is made of, lowest first: a connected socket,
// and TLS as a stream over the stream below it. Whoever reads a head or a
// body holds the top layer and never asks which layers lie under it. Pure
// logic: each program brings its own sockets and TLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/fetch_core.h"

namespace kuvaro {

// What a receive returns when it failed; the failure is in `error`.
constexpr int kStreamFailed = -1;

// One layer of a connection. Every wait is bounded by the layer's own
// limits, set when it was made. Codes are the layer's own, 0 for success.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // All of `data`, or the failure. A layer may leave a failed send for the
    // next receive to tell (the launcher's do, and always return 0).
    virtual std::int32_t Send(const char* data, std::size_t size) = 0;
    // Up to `size` bytes: their count, 0 once the peer has closed, else
    // kStreamFailed with the failure in `error`.
    virtual int Receive(char* buffer, int size, std::int32_t& error) = 0;
    // The same, leaving the bytes for the next Receive or Take.
    virtual int Peek(char* buffer, int size, std::int32_t& error) = 0;
    // Drops `count` bytes that Peek has shown; 0 or the failure.
    virtual std::int32_t Take(int count, std::int32_t& error) = 0;
};

// How reading a head ended: whole (with its blank line), the peer closed
// inside it, it reached kMaxHeadBytes, or the stream failed (`error`).
enum class HeadEnd { kWhole, kClosed, kTooLong, kFailed };

// The answer's head up to and with its blank line, not one byte more: the
// bytes there are looked at first and only those the head took are then
// taken, so the stream is left at the body's first byte. `head` holds what
// came, whole or not.
HeadEnd ReadHead(ByteStream& stream, std::string& head, std::int32_t& error);

// The fetch's transport over a stack of layers held in `stream` (the
// caller's owner, so that a body is read from it once the fetch has
// ended): each program makes the layers, the reading and writing are one.
class StreamTransport : public FetchTransport {
public:
    explicit StreamTransport(std::unique_ptr<ByteStream>& stream) : stream_(stream) {}
    void Disconnect() override { stream_.reset(); }
    std::int32_t Connect(const std::string& host, std::uint16_t port) override;
    std::int32_t StartTls(const std::string& host, std::uint16_t port) override;
    std::int32_t Send(const std::string& bytes) override;
    std::int32_t ReceiveHead(std::string& head) override;
    std::int32_t SkipBody(std::uint64_t bytes) override;

protected:
    ~StreamTransport() = default;
    // A connected socket's layer for host:port into `stream`; 0 or the
    // failure. A layer made before the failure may be left there.
    virtual std::int32_t OpenSocket(const std::string& host, std::uint16_t port,
                                    std::unique_ptr<ByteStream>& stream) = 0;
    // TLS for the server host:port over `below`, which it takes; into
    // `stream` either way, so that every layer has its owner.
    virtual std::int32_t OpenTls(const std::string& host, std::uint16_t port, std::unique_ptr<ByteStream> below,
                                 std::unique_ptr<ByteStream>& stream) = 0;
    // The code of a head that did not end well (kClosed or kTooLong), given
    // what came of it.
    virtual std::int32_t HeadBrokeOff(HeadEnd end, const std::string& head) = 0;
    // The code of a peer that closed before a body it had named the length of.
    virtual std::int32_t BodyBrokeOff() = 0;

private:
    std::unique_ptr<ByteStream>& stream_;
};

}  // namespace kuvaro
