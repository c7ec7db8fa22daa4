// Decoding an answer body in each content coding, whole and piece by piece.
#include <gtest/gtest.h>

#include <string>

#include "http/content_coding.h"
#include "support/gzip_bytes.h"

namespace kuvaro {
namespace {

using Status = BodyDecoder::Status;
using test::GzipBytes;
using test::RawDeflateBytes;
using test::ZlibBytes;

constexpr std::size_t kMiB = 1024 * 1024;

class Collect : public BodyDecoder::Output {
public:
    // Appends before it decides, so a refused piece is still counted in `bytes`. With refuseAfter
    // at 0 nothing is refused; with 1, the first piece that isn't empty already is.
    bool Put(const char* data, std::size_t size) override {
        bytes.append(data, size);
        return refuseAfter == 0 || bytes.size() < refuseAfter;
    }
    std::string bytes;
    std::size_t refuseAfter = 0;
};

struct Decoded {
    Status status;
    std::string bytes;
};

// Feeds `wire` in pieces of `piece` bytes (0: in one), then ends the body.
Decoded Decode(ContentCoding coding, const std::string& wire, std::size_t limit, std::size_t piece = 0) {
    BodyDecoder decoder(coding, limit);
    Collect out;
    Status status = Status::kOk;
    // An empty wire makes the step 0, which is harmless: the loop below then never runs, and
    // Finish alone judges the body.
    const std::size_t step = piece == 0 ? wire.size() : piece;
    // Stops at the first failure. The last piece is trimmed to what is left: 10 bytes in pieces of
    // 7 go in as 7 and 3.
    for (std::size_t at = 0; at < wire.size() && status == Status::kOk; at += step)
        status = decoder.Feed(wire.data() + at, std::min(step, wire.size() - at), out);
    // Asked only after clean feeds, so an earlier failure isn't overwritten. A cut body shows only
    // here, since Feed can't know that no more bytes will come.
    if (status == Status::kOk) status = decoder.Finish();
    // The decoder's own count must match what reached the output on failed bodies too, not just on
    // good ones.
    EXPECT_EQ(decoder.decodedBytes(), out.bytes.size());
    return {status, out.bytes};
}

// The line numbers keep the text from being one repeated block. The loop overshoots and resize
// cuts it to exactly `n` bytes, so a shorter text is always the beginning of a longer one.
std::string Text(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; text.size() < n; ++i) text += "Maintenance until 18:00, line " + std::to_string(i) + ".\r\n";
    text.resize(n);
    return text;
}

// XOR with a value other than zero always changes the byte, so the damage is certain whatever
// stood there. `at` must lie inside the string.
std::string Flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

TEST(ParseContentCoding, NamesTheOneCodingOrUnknown) {
    const struct {
        const char* value;
        ContentCoding coding;
    } cases[] = {
        {"", ContentCoding::kIdentity},
        {"identity", ContentCoding::kIdentity},
        {"none", ContentCoding::kIdentity},
        {"gzip", ContentCoding::kGzip},
        {" GZip\t", ContentCoding::kGzip},
        {"x-gzip", ContentCoding::kGzip},
        {"deflate", ContentCoding::kDeflate},
        {"identity, deflate", ContentCoding::kDeflate},
        {"br", ContentCoding::kUnknown},
        {"compress", ContentCoding::kUnknown},
        {"gzipx", ContentCoding::kUnknown},
        // One coding over another is never offered, so never read.
        {"gzip, gzip", ContentCoding::kUnknown},
        {"deflate, gzip", ContentCoding::kUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseContentCoding(c.value), c.coding) << '"' << c.value << '"';
}

TEST(BodyDecoder, DecodesEachCodingWholeAndInAnyPieces) {
    const std::string text = Text(50000);
    // A gzip member ends in eight bytes, the CRC-32 and then the length, four each. Flipping the
    // byte at size - 6 therefore hits the CRC, and cutting three bytes leaves the CRC whole but
    // the length short. The plain header takes ten bytes, so keeping twelve leaves only two of
    // deflate data.
    const std::string gzip = GzipBytes(text);
    const struct {
        const char* what;
        ContentCoding coding;
        std::string wire;
        std::size_t limit;
        Status status;
        // For a row that fails this is the most that may come out, not what must.
        std::string decoded;  // what reached the output
    } cases[] = {
        {"identity", ContentCoding::kIdentity, text, kMiB, Status::kOk, text},
        {"gzip", ContentCoding::kGzip, gzip, kMiB, Status::kOk, text},
        {"two gzip members", ContentCoding::kGzip, GzipBytes("BASEURL=") + GzipBytes("http://h/"), kMiB, Status::kOk,
         "BASEURL=http://h/"},
        {"zlib stream as deflate", ContentCoding::kDeflate, ZlibBytes(text), kMiB, Status::kOk, text},
        {"raw deflate as deflate", ContentCoding::kDeflate, RawDeflateBytes(text), kMiB, Status::kOk, text},
        {"a gzip archive sent as it is", ContentCoding::kIdentity, gzip, kMiB, Status::kOk, gzip},
        {"a gzip archive packed once more", ContentCoding::kGzip, GzipBytes(gzip), kMiB, Status::kOk, gzip},
        {"empty body in any coding", ContentCoding::kGzip, "", kMiB, Status::kOk, ""},
        {"empty deflate body", ContentCoding::kDeflate, "", kMiB, Status::kOk, ""},
        {"unknown coding", ContentCoding::kUnknown, "abc", kMiB, Status::kCorrupt, ""},
        {"gzip that is not gzip", ContentCoding::kGzip, "BASEURL=http://h/", kMiB, Status::kCorrupt, ""},
        {"gzip with a wrong CRC-32", ContentCoding::kGzip, Flipped(gzip, gzip.size() - 6), kMiB, Status::kCorrupt,
         text},
        {"gzip cut in its trailer", ContentCoding::kGzip, gzip.substr(0, gzip.size() - 3), kMiB, Status::kCut,
         text},
        {"gzip cut after its header", ContentCoding::kGzip, gzip.substr(0, 12), kMiB, Status::kCut, ""},
        {"gzip with bytes after its end", ContentCoding::kGzip, gzip + "\r\n", kMiB, Status::kCorrupt, text},
        {"zlib with bytes after its end", ContentCoding::kDeflate, ZlibBytes("abc") + "x", kMiB, Status::kCorrupt,
         "abc"},
        {"deflate cut to one byte", ContentCoding::kDeflate, ZlibBytes("abc").substr(0, 1), kMiB, Status::kCut, ""},
        {"identity of exactly the limit", ContentCoding::kIdentity, Text(1000), 1000, Status::kOk, Text(1000)},
        {"identity one byte past it", ContentCoding::kIdentity, Text(1001), 1000, Status::kTooLarge, Text(1001)},
        {"gzip of exactly the limit", ContentCoding::kGzip, GzipBytes(Text(1000)), 1000, Status::kOk, Text(1000)},
    };
    for (const auto& c : cases) {
        // One byte at a time splits each header and trailer field across calls; 7 puts the breaks
        // at odd places. With 8192 the 50000 bytes of identity text go in as six full pieces and
        // one of 848, while short bodies go in whole.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8192}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            Decoded decoded = Decode(c.coding, c.wire, c.limit, piece);
            EXPECT_EQ(decoded.status, c.status);
            // What a failed body already gave depends on where the pieces
            // broke; it is never more than the good part.
            if (c.status == Status::kOk)
                EXPECT_EQ(decoded.bytes, c.decoded);
            else
                EXPECT_EQ(c.decoded.compare(0, decoded.bytes.size(), decoded.bytes), 0);
        }
    }
}

TEST(BodyDecoder, RefusesASmallBodyThatInflatesPastTheLimitWithoutHoldingIt) {
    // Tens of kilobytes on the wire stand for eight times the text cap.
    const std::string many(8 * kMiB, 'a');
    for (ContentCoding coding : {ContentCoding::kGzip, ContentCoding::kDeflate}) {
        const std::string wire = coding == ContentCoding::kGzip ? GzipBytes(many) : ZlibBytes(many);
        // Guards the premise of the test: 8 MiB is 8388608 bytes, so the wire must stay below
        // 83887 bytes. Otherwise the body would not be a small one that grows.
        ASSERT_LT(wire.size() * 100, many.size());
        Decoded decoded = Decode(coding, wire, kMiB, 8192);
        EXPECT_EQ(decoded.status, Status::kTooLarge);
        // Collect refuses nothing here, so it is the decoder itself that has to hold back whatever
        // lies past the limit.
        EXPECT_LE(decoded.bytes.size(), kMiB);
    }
}

// Drives the decoder directly, because the Decode helper never refuses output and stops feeding
// after the first failure, while this test must go on calling.
TEST(BodyDecoder, StopsWhenTheOutputRefusesAPieceAndStaysStopped) {
    const std::string text = Text(100000);
    BodyDecoder decoder(ContentCoding::kGzip, kMiB);
    Collect out;
    out.refuseAfter = 1;
    const std::string wire = GzipBytes(text);
    EXPECT_EQ(decoder.Feed(wire.data(), wire.size(), out), Status::kOutputFailed);
    // Includes the refused piece, which Collect had appended before it said no.
    const std::size_t given = out.bytes.size();
    EXPECT_EQ(decoder.Feed(wire.data(), wire.size(), out), Status::kOutputFailed);
    // The first failure has to stick: Finish may not turn it into kOk or kCut.
    EXPECT_EQ(decoder.Finish(), Status::kOutputFailed);
    // An unchanged size shows that the second Feed handed nothing more to the output.
    EXPECT_EQ(out.bytes.size(), given);
}

}  // namespace
}  // namespace kuvaro
