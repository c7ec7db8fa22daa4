// The one head reader and refusal-body skipper both programs use, over a
// scripted stream: what each leaves on the stream, and how each ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "http/byte_stream.h"
#include "http/head.h"

namespace kuvaro {
namespace {

// Runs ReadHead and StreamTransport over streams held in memory and compares what was consumed,
// what was left and which code came back. ScriptedStream plays the peer from a queue of pieces,
// and this code is what it reports when it breaks. ScriptedLayers hands such a stream to
// StreamTransport through the hooks it overrides, with MarkingLayer put on top where TLS would be.
// The last test follows one connection from Connect through two heads to Disconnect, so each step
// depends on what the one before left unread.
constexpr std::int32_t kBroken = 10054;

// Bytes that arrive in the given pieces: a look shows at most the piece at
// the front, a take or receive consumes from it. After the pieces, the peer
// closes, or the stream breaks when `breaks`.
class ScriptedStream final : public ByteStream {
public:
    // No piece may be empty: Peek would return 0 for it, which reads as a close.
    std::deque<std::string> pieces;
    bool breaks = false;
    // Peek still works while Take fails, so a reader can see bytes that it then cannot remove.
    bool takeBreaks = false;
    std::string sent;

    std::int32_t Send(const char* data, std::size_t size) override {
        sent.append(data, size);
        return 0;
    }
    int Receive(char* buffer, int size, std::int32_t& error) override {
        // Going through Peek keeps the piece borders the same for both ways of reading. Only a
        // positive count is consumed, since after a close or a break there is no front piece to
        // erase from.
        const int got = Peek(buffer, size, error);
        if (got > 0) Consume(got);
        return got;
    }
    int Peek(char* buffer, int size, std::int32_t& error) override {
        if (pieces.empty()) {
            if (!breaks) return 0;
            // `error` is set only for a break; a close returns 0 and leaves it alone, so the
            // return value has to be looked at first.
            error = kBroken;
            return kStreamFailed;
        }
        // Pieces are never joined, however large the buffer, so a reader really meets a blank line
        // cut between its last two bytes.
        const int count = std::min(size, static_cast<int>(pieces.front().size()));
        std::memcpy(buffer, pieces.front().data(), static_cast<std::size_t>(count));
        return count;
    }
    std::int32_t Take(int count, std::int32_t& error) override {
        // The assignment is also the result, so the same code arrives both ways, and nothing is
        // consumed.
        if (takeBreaks) return error = kBroken;
        Consume(count);
        return 0;
    }
    std::string Rest() const {
        std::string rest;
        for (const std::string& piece : pieces) rest += piece;
        return rest;
    }

private:
    // Needs a front piece of at least `count` bytes, as a count returned by Peek ensures; a larger
    // count would not carry over into the next piece.
    void Consume(int count) {
        pieces.front().erase(0, static_cast<std::size_t>(count));
        // A used-up piece must go at once, or the next Peek would report a close too early.
        if (pieces.front().empty()) pieces.pop_front();
    }
};

TEST(ReadHead, TakesTheHeadAndNotOneByteOfTheBody) {
    struct Case {
        const char* what;
        std::deque<std::string> pieces;
    };
    const Case cases[] = {
        {"one piece", {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody"}},
        {"the blank line split", {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r", "\nbo", "dy"}},
        {"a byte at a time", {"H", "TTP/1.0 200 OK\r\nContent-Length: 4\r\n", "\r", "\n", "body"}},
    };
    for (const Case& c : cases) {
        ScriptedStream stream;
        stream.pieces = c.pieces;
        std::string head;
        std::int32_t error = 0;
        EXPECT_EQ(ReadHead(stream, head, error), HeadEnd::kWhole) << c.what;
        EXPECT_EQ(head, "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n") << c.what;
        // In the split case the head needs only the newline of the second piece; "bo" and "dy"
        // stay and are joined to "body" here.
        EXPECT_EQ(stream.Rest(), "body") << c.what;
    }
}

TEST(ReadHead, TellsAClosedABrokenAndAnEndlessHeadApartAndKeepsWhatCame) {
    std::string head;
    std::int32_t error = 0;

    ScriptedStream closed;
    closed.pieces = {"HTTP/1.0 200 OK\r\n"};
    EXPECT_EQ(ReadHead(closed, head, error), HeadEnd::kClosed);
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\n");

    ScriptedStream broken;
    broken.pieces = {"HTTP/1.0 2"};
    broken.breaks = true;
    EXPECT_EQ(ReadHead(broken, head, error), HeadEnd::kFailed);
    EXPECT_EQ(error, kBroken);
    // `head` still held the 17 bytes of the closed stream before this call, so the match also
    // shows that ReadHead starts afresh instead of appending.
    EXPECT_EQ(head, "HTTP/1.0 2");

    ScriptedStream takeBroken;
    takeBroken.pieces = {"HTTP/1.0 200 OK\r\n\r\n"};
    takeBroken.takeBreaks = true;
    // Cleared because the broken stream above left kBroken in it, which would let the check below
    // pass by itself.
    error = 0;
    EXPECT_EQ(ReadHead(takeBroken, head, error), HeadEnd::kFailed);
    EXPECT_EQ(error, kBroken);

    // One byte short of the limit is a head; at the limit it never ends.
    const std::string line = "HTTP/1.0 200 OK\r\nX: ";
    for (std::size_t total : {kMaxHeadBytes - 1, kMaxHeadBytes}) {
        ScriptedStream stream;
        // The filler leaves room for the 20 bytes of `line` and the 4 that end the head, so the
        // head is exactly `total` bytes long and "body" comes on top.
        stream.pieces = {line + std::string(total - line.size() - 4, 'x') + "\r\n\r\n" + "body"};
        const HeadEnd end = ReadHead(stream, head, error);
        EXPECT_EQ(end, total < kMaxHeadBytes ? HeadEnd::kWhole : HeadEnd::kTooLong) << total;
        if (end == HeadEnd::kWhole) EXPECT_EQ(stream.Rest(), "body");
    }
}

// A transport whose layers are scripted streams: TLS here is a layer that
// marks what it sends, so a test sees which layer carried which bytes.
class MarkingLayer final : public ByteStream {
public:
    explicit MarkingLayer(std::unique_ptr<ByteStream> below) : below_(std::move(below)) {}
    std::int32_t Send(const char* data, std::size_t size) override {
        const std::string marked = "[" + std::string(data, size) + "]";
        return below_->Send(marked.data(), marked.size());
    }
    // Reading passes through unmarked, so the scripted answers need no brackets.
    int Receive(char* buffer, int size, std::int32_t& error) override { return below_->Receive(buffer, size, error); }
    int Peek(char* buffer, int size, std::int32_t& error) override { return below_->Peek(buffer, size, error); }
    std::int32_t Take(int count, std::int32_t& error) override { return below_->Take(count, error); }

private:
    std::unique_ptr<ByteStream> below_;
};

class ScriptedLayers final : public StreamTransport {
public:
    explicit ScriptedLayers(std::unique_ptr<ByteStream>& stream) : StreamTransport(stream) {}
    // Borrowed, not owned: it stays valid when MarkingLayer takes over the stream, but must not be
    // used after Disconnect.
    ScriptedStream* socket = nullptr;
    // Has to be set before Connect, because OpenSocket copies it into the new stream.
    std::deque<std::string> answer;

private:
    std::int32_t OpenSocket(const std::string&, std::uint16_t, std::unique_ptr<ByteStream>& stream) override {
        socket = new ScriptedStream;
        socket->pieces = answer;
        stream.reset(socket);
        return 0;
    }
    std::int32_t OpenTls(const std::string&, std::uint16_t, std::unique_ptr<ByteStream> below,
                         std::unique_ptr<ByteStream>& stream) override {
        // The new top layer owns the one below; the socket object itself does not move, so
        // `socket` still points to it.
        stream.reset(new MarkingLayer(std::move(below)));
        return 0;
    }
    // The codes 1, 2 and 3 differ so that a result tells which hook was asked and why.
    std::int32_t HeadBrokeOff(HeadEnd end, const std::string&) override { return end == HeadEnd::kTooLong ? 2 : 1; }
    std::int32_t BodyBrokeOff() override { return 3; }
};

TEST(StreamTransport, SendsThroughTheTopLayerAndReadsTheBodyWhereTheHeadEnded) {
    // Declared before the transport, which gets a reference to it, so that it is destroyed after
    // it.
    std::unique_ptr<ByteStream> stream;
    ScriptedLayers transport(stream);
    // Both answers come in one piece: if the first head or its 3-byte body took one byte too many
    // or too few, the second head would not match.
    transport.answer = {"HTTP/1.0 407 No\r\nContent-Length: 3\r\n\r\nabcHTTP/1.0 200 OK\r\n\r\nrest"};
    ASSERT_EQ(transport.Connect("proxy", 8080), 0);
    ASSERT_EQ(transport.Send("CONNECT"), 0);
    ASSERT_EQ(transport.StartTls("server", 443), 0);
    ASSERT_EQ(transport.Send("GET"), 0);
    // The brackets show the order: CONNECT went straight to the socket, GET through the layer
    // added by StartTls.
    EXPECT_EQ(transport.socket->sent, "CONNECT[GET]");
    std::string head;
    ASSERT_EQ(transport.ReceiveHead(head), 0);
    EXPECT_EQ(head, "HTTP/1.0 407 No\r\nContent-Length: 3\r\n\r\n");
    ASSERT_EQ(transport.SkipBody(3), 0);
    ASSERT_EQ(transport.ReceiveHead(head), 0);
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\n\r\n");
    // A body named longer than came, and a head cut short, are the
    // program's own codes.
    EXPECT_EQ(transport.SkipBody(5), 3);
    EXPECT_EQ(transport.ReceiveHead(head), 1);
    transport.Disconnect();
    EXPECT_EQ(stream, nullptr);
}

}  // namespace
}  // namespace kuvaro
