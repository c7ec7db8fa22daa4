// Attempts that go on where the one before was cut, over real loopback
// sockets: the request for the rest, and every answer to it.
#include <gtest/gtest.h>

#include "http/resumed_download.h"
#include "recording_sink.h"
#include "support/scripted_server.h"

namespace kuvaro {
namespace {

using test::Connection;
using test::ProgressCall;
using test::RecordingSink;
using test::Script;
using test::ScriptedServer;

// The bytes in memory; StartOver counted, so that a test sees it happen.
class MemoryTarget final : public ResumableTarget {
public:
    bool Put(const char* data, std::size_t size) override {
        bytes.append(data, size);
        return true;
    }
    std::int32_t error() const override { return 0; }
    bool StartOver() override {
        bytes.clear();
        ++startedOver;
        return true;
    }

    std::string bytes;
    int startedOver = 0;
};

// Ten bytes announced, five sent: a drop in the middle of the body.
Script CutAnswer(const std::string& fields) {
    return Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + fields + "\r\n01234");
}

Script Whole(const std::string& body, const std::string& fields = "ETag: \"v1\"\r\n") {
    return Script().Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + fields +
                         "\r\n" + body);
}

bool Has(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST(DownloadResuming, TheRetryAsksForTheRestAndTakesWhatTheAnswerSays) {
    struct Case {
        const char* what;
        std::string firstFields;        // of the cut answer
        std::vector<Script> afterCut;   // the answers to the retry
        const char* rangeAsked;         // the retry's Range line, or null for none
        const char* file;               // what the target holds in the end
        int startedOver;
    };
    // The rest of the file, under the validator the cut answer had.
    const auto partialOf = [](const std::string& fields, const char* range = "5-9/10") {
        return Script().Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::string(range) + "\r\n" +
                             fields + "Content-Length: 5\r\n\r\n56789");
    };
    const Script partial = partialOf("ETag: \"v1\"\r\n");
    const Case cases[] = {
        {"goes on from the cut", "ETag: \"v1\"\r\n", {partial}, "Range: bytes=5-", "0123456789", 0},
        {"by the date without a tag", "Last-Modified: Sat, 02 Jan 2027 10:00:00 GMT\r\n",
         {partialOf("Last-Modified: Sat, 02 Jan 2027 10:00:00 GMT\r\n")}, "Range: bytes=5-", "0123456789", 0},
        // A server or cache that ignores If-Range sends another file's rest:
        // never spliced on, the file is asked for whole.
        {"a range of another tag: asked again whole", "ETag: \"v1\"\r\n",
         {partialOf("ETag: \"v2\"\r\n"), Whole("abcdefghij", "ETag: \"v2\"\r\n")}, "Range: bytes=5-", "abcdefghij",
         1},
        {"a range without a validator: asked again whole", "ETag: \"v1\"\r\n",
         {partialOf(""), Whole("abcdefghij")}, "Range: bytes=5-", "abcdefghij", 1},
        {"a range of another length: asked again whole", "ETag: \"v1\"\r\n",
         {partialOf("ETag: \"v1\"\r\n", "5-9/12"), Whole("0123456789")}, "Range: bytes=5-", "0123456789", 1},
        {"a range of another date: asked again whole", "Last-Modified: Sat, 02 Jan 2027 10:00:00 GMT\r\n",
         {partialOf("Last-Modified: Sun, 03 Jan 2027 10:00:00 GMT\r\n"), Whole("abcdefghij")}, "Range: bytes=5-",
         "abcdefghij", 1},
        {"changed in between: whole", "ETag: \"v1\"\r\n", {Whole("abcdefghij", "ETag: \"v2\"\r\n")},
         "Range: bytes=5-", "abcdefghij", 1},
        {"range not satisfiable: asked again whole", "ETag: \"v1\"\r\n",
         {Script().Send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */4\r\n\r\n"), Whole("wxyz")},
         "Range: bytes=5-", "wxyz", 1},
        {"a range from elsewhere: asked again whole", "ETag: \"v1\"\r\n",
         {Script().Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: 10\r\n\r\n"
                        "0123456789"),
          Whole("0123456789")},
         "Range: bytes=5-", "0123456789", 1},
        {"a coded range: asked again whole", "ETag: \"v1\"\r\n",
         {Script().Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Encoding: gzip\r\n"
                        "ETag: \"v1\"\r\nContent-Length: 5\r\n\r\nxxxxx"),
          Whole("0123456789")},
         "Range: bytes=5-", "0123456789", 1},
        {"no validator: never a range", "", {Whole("0123456789")}, nullptr, "0123456789", 1},
        {"a weak tag: never a range", "ETag: W/\"v1\"\r\n", {Whole("0123456789")}, nullptr, "0123456789", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Script> scripts{CutAnswer(c.firstFields)};
        scripts.insert(scripts.end(), c.afterCut.begin(), c.afterCut.end());
        ScriptedServer server(scripts);
        MemoryTarget target;
        ResumeState state;
        EXPECT_EQ(DownloadResuming(server.Url().c_str(), target, state, nullptr), RPC_E_INVALID_DATA);
        EXPECT_EQ(state.taken, 5u);
        RecordingSink sink;
        EXPECT_EQ(DownloadResuming(server.Url().c_str(), target, state, &sink), 0);
        EXPECT_EQ(target.bytes, c.file);
        EXPECT_EQ(target.startedOver, c.startedOver);
        EXPECT_EQ(state.taken, target.bytes.size());
        const std::vector<Connection> seen = server.Finish();
        ASSERT_EQ(seen.size(), scripts.size());
        EXPECT_FALSE(Has(seen[0].request, "Range: bytes=0-"));
        EXPECT_EQ(Has(seen[1].request, c.rangeAsked ? c.rangeAsked : "Range: bytes=5-"), c.rangeAsked != nullptr)
            << seen[1].request;
        // Asked again whole, the request is as any first one.
        if (seen.size() == 3) EXPECT_EQ(seen[2].request.find("Range:"), std::string::npos) << seen[2].request;
        // The bar ends at the file's end, whichever way it came.
        ASSERT_FALSE(sink.calls.empty());
        const ProgressCall end = {static_cast<ULONG>(target.bytes.size()), static_cast<ULONG>(target.bytes.size()),
                                  BINDSTATUS_ENDDOWNLOADDATA};
        EXPECT_EQ(sink.calls.back(), end);
    }
}

TEST(DownloadResuming, TheRangeCarriesTheValidatorOfTheCutAnswer) {
    ScriptedServer server({CutAnswer("ETag: \"5f-a1\"\r\n"),
                           Script().Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n"
                                         "ETag: \"5f-a1\"\r\nContent-Length: 5\r\n\r\n56789")});
    MemoryTarget target;
    ResumeState state;
    DownloadResuming(server.Url().c_str(), target, state, nullptr);
    RecordingSink sink;
    ASSERT_EQ(DownloadResuming(server.Url().c_str(), target, state, &sink), 0);
    const std::vector<Connection> seen = server.Finish();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(Has(seen[1].request, "If-Range: \"5f-a1\"")) << seen[1].request;
    // The bar goes on from where the cut left it, not from nothing.
    ASSERT_FALSE(sink.calls.empty());
    const ProgressCall begin = {5, 10, BINDSTATUS_BEGINDOWNLOADDATA};
    EXPECT_EQ(sink.calls.front(), begin);
    EXPECT_EQ(state.received, 10u);
}

}  // namespace
}  // namespace kuvaro
