#include "http/byte_stream.h"

#include "http/head.h"
#include "http/wire_limits.h"

namespace kuvaro {
namespace {

// A head that fills this is refused anyway, so one look never needs more.
constexpr int kHeadPeekBytes = static_cast<int>(kMaxHeadBytes);

}  // namespace

HeadEnd ReadHead(ByteStream& stream, std::string& head, std::int32_t& error) {
    // Not a byte of the body may be taken: the body readers start exactly at
    // its first byte. Looking first and taking only the head's bytes leaves
    // the stream where one-byte receives would leave it, at two calls per
    // piece instead of one per byte. Under Wine each receive is a wineserver
    // round trip: a 200-byte head from nginx took some 50 ms one byte at a
    // time on a busy machine, under 1 ms this way.
    HeadReader reader;
    HeadReader::State state = HeadReader::State::More;
    char pending[kHeadPeekBytes];
    HeadEnd end = HeadEnd::kWhole;
    while (state == HeadReader::State::More) {
        const int got = stream.Peek(pending, kHeadPeekBytes, error);
        if (got == kStreamFailed) {
            end = HeadEnd::kFailed;
            break;
        }
        if (got == 0) {
            end = HeadEnd::kClosed;
            break;
        }
        int taken = 0;
        while (taken < got && state == HeadReader::State::More) state = reader.Add(pending[taken++]);
        if (stream.Take(taken, error) != 0) {
            end = HeadEnd::kFailed;
            break;
        }
    }
    if (end == HeadEnd::kWhole && state == HeadReader::State::TooLong) end = HeadEnd::kTooLong;
    head = reader.head();
    return end;
}

std::int32_t StreamTransport::Connect(const std::string& host, std::uint16_t port) {
    Disconnect();
    return OpenSocket(host, port, stream_);
}

std::int32_t StreamTransport::StartTls(const std::string& host, std::uint16_t port) {
    std::unique_ptr<ByteStream> below = std::move(stream_);
    return OpenTls(host, port, std::move(below), stream_);
}

std::int32_t StreamTransport::Send(const std::string& bytes) { return stream_->Send(bytes.data(), bytes.size()); }

std::int32_t StreamTransport::ReceiveHead(std::string& head) {
    std::int32_t error = 0;
    const HeadEnd end = ReadHead(*stream_, head, error);
    if (end == HeadEnd::kWhole) return 0;
    if (end == HeadEnd::kFailed) return error;
    return HeadBrokeOff(end, head);
}

std::int32_t StreamTransport::SkipBody(std::uint64_t bytes) {
    char buffer[kStringReceiveBytes];
    while (bytes > 0) {
        const int wanted = bytes < sizeof buffer ? static_cast<int>(bytes) : static_cast<int>(sizeof buffer);
        std::int32_t error = 0;
        const int got = stream_->Receive(buffer, wanted, error);
        if (got == kStreamFailed) return error;
        // The answer named more than came: the connection is no good for
        // the next one.
        if (got == 0) return BodyBrokeOff();
        bytes -= static_cast<std::uint64_t>(got);
    }
    return 0;
}

}  // namespace kuvaro
