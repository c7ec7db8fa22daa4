// The redirect loop and the two body readers over real loopback sockets.
#include <gtest/gtest.h>

#include "http/download.h"
#include "recording_sink.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using test::Connection;
using test::ProgressCall;
using test::RecordingSink;
using test::Script;
using test::ScriptedServer;

enum class Reader { String, File };
const Reader kReaders[] = {Reader::String, Reader::File};

// Names the reader in failure messages, as most tests run the same checks for both.
const char* Name(Reader reader) {
    switch (reader) {
    case Reader::String: return "DownloadToString";
    case Reader::File: return "DownloadToFile";
    }
    // Reached by no reader in the enum; it gives the function a value to return after the switch.
    return "";
}

// The start value of result is one that no test expects, so a reader that was not run cannot pass.
struct Outcome {
    std::int32_t result = -1;
    std::string body;             // the text, or the file's bytes
    bool fileClosed = true;       // nobody holds the file open any more
};

// Opens the file with no sharing at all: only possible when no handle is left.
bool NobodyHolds(const std::string& path) {
    // A share mode of 0 makes the open fail while another handle exists. It also fails when the
    // file is missing, so false has two meanings. The handle closes on return, which lets the
    // caller read the file next.
    UniqueFile file(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return file.valid();
}

// Runs one reader and brings both results into the same form. The text is where a string download
// starts from; the file reader ignores it.
Outcome Download(Reader reader, const std::string& url, IBindStatusCallback* sink, std::string text = "") {
    Outcome outcome;
    switch (reader) {
    case Reader::String:
        // The string is passed in with what it already holds, and the reader adds to it, so the
        // body of the outcome includes that earlier text.
        outcome.result = DownloadToString(url.c_str(), text, sink);
        outcome.body = text;
        break;
    case Reader::File: {
        // The folder lives only inside this case, so the file must be checked and read before the
        // block ends.
        test::TempDir dir;
        std::string path = dir.File("target.gz");
        outcome.result = DownloadToFile(url.c_str(), test::Wide(path).c_str(), sink);
        // Asked before ReadBytes opens the file itself, so that only a handle left by the download
        // can be in the way.
        outcome.fileClosed = NobodyHolds(path);
        outcome.body = test::ReadBytes(path);
        break;
    }
    }
    return outcome;
}

// What every reader owes the sink: only AddRef, OnProgress and Release, with
// no status text, the whole call bracketed with one AddRef and one Release.
void ExpectProtocol(Reader reader, const RecordingSink& sink) {
    EXPECT_EQ(sink.otherCalls, 0) << Name(reader);
    EXPECT_FALSE(sink.nonNullText) << Name(reader);
    // The count is back at 1, the sink's own reference. Together with the two checks below this
    // rules out extra pairs of calls that would cancel out.
    EXPECT_EQ(sink.refCount, 1u) << Name(reader);
    EXPECT_EQ(sink.addRefs, 1) << Name(reader);
    EXPECT_EQ(sink.releases, 1) << Name(reader);
    // front and back may not be used on an empty list; a sink that was never called has already
    // failed the AddRef check above.
    if (!sink.sequence.empty()) {
        EXPECT_EQ(sink.sequence.front(), "AddRef") << Name(reader);
        EXPECT_EQ(sink.sequence.back(), "Release") << Name(reader);
    }
    for (const ProgressCall& call : sink.calls) {
        EXPECT_TRUE(call.statusCode == 4 || call.statusCode == 5 || call.statusCode == 6) << Name(reader);
    }
}

// 4 first, then 5s with growing counts, and the 6 (when expected) last.
void ExpectProgress(Reader reader, const RecordingSink& sink, ULONG max, ULONG finalCount, bool ended) {
    // An ASSERT in a helper leaves only the helper, not the test. That is enough here to keep
    // front from being used on an empty list.
    ASSERT_GE(sink.calls.size(), 1u) << Name(reader);
    EXPECT_EQ(sink.calls.front(), (ProgressCall{0, max, 4})) << Name(reader);
    ULONG last = 0;
    // The closing 6 is left out of the loop, which accepts nothing but 5s. With a 4 and a 6 alone
    // this is 1, and the loop does not run.
    std::size_t data_end = sink.calls.size() - (ended ? 1 : 0);
    for (std::size_t i = 1; i < data_end; ++i) {
        EXPECT_EQ(sink.calls[i].statusCode, 5u) << Name(reader);
        EXPECT_EQ(sink.calls[i].progressMax, max) << Name(reader);
        // Strictly greater, starting from 0: a data call that reports no new bytes is an error,
        // the first one included.
        EXPECT_GT(sink.calls[i].progress, last) << Name(reader);
        last = sink.calls[i].progress;
    }
    if (ended) {
        EXPECT_EQ(sink.calls.back(), (ProgressCall{finalCount, max, 6})) << Name(reader);
    } else {
        // Without a 6 the last data call must already account for every byte that was stored
        // before the download stopped.
        EXPECT_EQ(last, finalCount) << Name(reader);
    }
}

std::string Pattern(std::size_t n) { return test::PatternBytes(n); }

TEST(Download, BodyLengthRulesForEachReader) {
    // Each row holds one script and what both readers make of it. The body is the same for both;
    // only the results may differ. The max column is the announced length, 0 where the client
    // found none.
    struct Case {
        const char* what;
        Script script;
        std::string body;
        ULONG max;
        std::int32_t fileResult;
        std::int32_t stringResult;  // a text cut short is no text; one that runs long keeps the rest
    };
    const std::string fifty = Pattern(50);
    const std::string big = Pattern(300000);
    const Case cases[] = {
        {"no length: read until the peer closes",
         Script().Send("HTTP/1.0 200 OK\r\n\r\nabc").Pause(50).Send("defg"), "abcdefg", 0, 0, 0},
        {"no length, empty body", Script().Send("HTTP/1.0 200 OK\r\n\r\n"), "", 0, 0, 0},
        {"exact length ends without waiting for the peer",
         Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello").HoldOpen(15000), "hello", 5, 0, 0},
        {"short: 60 of 100 bytes, then the peer closes",
         Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + Pattern(60)), Pattern(60), 100,
         RPC_E_INVALID_DATA, RPC_E_INVALID_DATA},
        {"long: 150 bytes for 100 in one receive",
         Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + Pattern(150)).HoldOpen(15000),
         Pattern(150), 100, RPC_E_INVALID_DATA, 0},
        {"large body in many receives",
         Script()
             .Send("HTTP/1.0 200 OK\r\nContent-Length: 300000\r\n\r\n")
             .Send(big.substr(0, 100000))
             .Pause(30)
             .Send(big.substr(100000)),
         big, 300000, 0, 0},
        {"content-length in other letter case is no length",
         Script().Send("HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\n" + fifty), fifty, 0, 0, 0},
    };
    // A new server for each pair, since a script is used up by the one connection it answers.
    for (const Case& c : cases) {
        for (Reader reader : kReaders) {
            SCOPED_TRACE(std::string(c.what) + " / " + Name(reader));
            ScriptedServer server({c.script});
            RecordingSink sink;
            Outcome outcome = Download(reader, server.Url("/file"), &sink);
            bool is_file = reader == Reader::File;
            // The readers part ways only on the long body: 150 bytes for 100 are an error for the
            // file, as an archive of the wrong size is no archive, but a success for the text.
            std::int32_t expected = is_file ? c.fileResult : c.stringResult;
            EXPECT_EQ(outcome.result, expected);
            EXPECT_EQ(outcome.body, c.body);
            EXPECT_TRUE(outcome.fileClosed);
            ExpectProtocol(reader, sink);
            // The count is that of the stored bytes and may pass the maximum. For the long body
            // the string reader ends with a 6 at 150 of 100, while the file reader stops after the
            // 5s. The 6 is expected only on success.
            ExpectProgress(reader, sink, c.max, static_cast<ULONG>(c.body.size()), expected == 0);
            // One connection: a body that came out short or long is not asked for again.
            EXPECT_EQ(server.Finish().size(), 1u);
        }
    }
}

TEST(Download, EmptyBodyGivesBeginAndEndCallsOnly) {
    ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\n")});
    RecordingSink sink;
    EXPECT_EQ(Download(Reader::String, server.Url(), &sink).result, 0);
    // No 5 appears because no byte arrived, yet the 6 still comes: an empty body without a length
    // is a complete one.
    EXPECT_EQ(sink.sequence, (std::vector<std::string>{"AddRef", "4", "6", "Release"}));
    EXPECT_EQ(sink.calls, (std::vector<ProgressCall>{{0, 0, 4}, {0, 0, 6}}));
}

TEST(Download, ReceiveErrorInTheBodyIsPassedThrough) {
    for (Reader reader : kReaders) {
        SCOPED_TRACE(Name(reader));
        // The pause gives the client time to take the ten bytes. A reset can make the system drop
        // data that has arrived but was not yet read, and the body check would then fail.
        ScriptedServer server(
            {Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789").Pause(300).Reset()});
        RecordingSink sink;
        Outcome outcome = Download(reader, server.Url(), &sink);
        // The reader hands on the socket's own error, in the HRESULT form that DownloadResult
        // gives it, and not the code for a body cut short.
        EXPECT_EQ(outcome.result, DownloadResult(WSAECONNRESET));
        EXPECT_EQ(outcome.body, "0123456789");
        EXPECT_TRUE(outcome.fileClosed);
        ExpectProtocol(reader, sink);
        // The ten bytes were reported before the error, and no 6 follows them.
        ExpectProgress(reader, sink, 100, 10, false);
    }
}

TEST(Download, AStringDownloadCountsTheTextAlreadyHeld) {
    const Reader reader = Reader::String;
    SCOPED_TRACE(Name(reader));
    // The server never closes: reading must stop once the text holds 100 bytes.
    ScriptedServer server({Script()
                               .Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + Pattern(30))
                               .Pause(100)
                               .Send(Pattern(35))
                               .HoldOpen(15000)});
    RecordingSink sink;
    // The 40 characters count toward the announced 100: with the first piece the text holds 70,
    // with the second 105, and that ends the download although only 65 bytes of body were sent.
    // The progress figures count the held text too.
    Outcome outcome = Download(reader, server.Url(), &sink, std::string(40, 'x'));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.body, std::string(40, 'x') + Pattern(30) + Pattern(35));
    EXPECT_EQ(sink.calls, (std::vector<ProgressCall>{{0, 100, 4}, {70, 100, 5}, {105, 100, 5}, {105, 100, 6}}));
}

TEST(Download, SinkThatCancelsStopsAfterTheFirstChunk) {
    // As an HRESULT, 1 is a success code, so a check for failure codes alone would let the
    // download run on. Both values must end it with E_ABORT.
    for (HRESULT stop : {static_cast<HRESULT>(1), E_ABORT}) {
        for (Reader reader : kReaders) {
            SCOPED_TRACE(Name(reader));
            // The pause before "second" leaves "first" alone in the first receive, so the sink's
            // answer comes before there is more to store.
            ScriptedServer server({Script()
                                       .Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfirst")
                                       .Pause(200)
                                       .Send("second")
                                       .HoldOpen(15000)});
            RecordingSink sink(1, stop);
            Outcome outcome = Download(reader, server.Url(), &sink);
            EXPECT_EQ(outcome.result, E_ABORT);
            EXPECT_EQ(outcome.body, "first");  // the chunk just stored stays
            EXPECT_TRUE(outcome.fileClosed);
            ExpectProtocol(reader, sink);
            ExpectProgress(reader, sink, 100, 5, false);
            std::vector<Connection> seen = server.Finish();
            ASSERT_EQ(seen.size(), 1u);
            // Which of the two the server notices depends on timing: it either sees the connection
            // close or fails when it sends the second piece.
            EXPECT_TRUE(seen[0].clientClosed || seen[0].sendFailed);
        }
    }
}

// hop 1 .. hops-1 redirect to the next hop; the last answers `final`.
std::vector<Script> RedirectChain(const std::string& base, int hops, const std::string& final) {
    std::vector<Script> scripts;
    // With 10 hops this makes nine redirects, hop 1 pointing to /hop2 and so on up to /hop10, and
    // the final answer becomes the tenth script. The remainder by 3 varies the status: hop 1 sends
    // a 302, hop 2 a line that is no status line at all, hop 3 a 500.
    for (int hop = 1; hop < hops; ++hop) {
        // Every status but 200 and 404 is followed, status 0 included.
        const char* status = hop % 3 == 0 ? "HTTP/1.1 500 Oops" : hop % 3 == 1 ? "HTTP/1.0 302 Found" : "XYZ";
        scripts.push_back(
            Script().Send(std::string(status) + "\r\nLocation: " + base + "/hop" + std::to_string(hop + 1) + "\r\n\r\n"));
    }
    scripts.push_back(Script().Send(final));
    return scripts;
}

TEST(Download, FollowsNineRedirectsAndRefusesTheTenth) {
    for (Reader reader : kReaders) {
        SCOPED_TRACE(Name(reader));
        {
            // The server is made without scripts because the redirects name its own address, which
            // is known only once it listens. Play must come before the download.
            ScriptedServer server;
            std::string base = server.Url("");
            server.Play(RedirectChain(base, 10, "HTTP/1.0 200 OK\r\n\r\ndone"));
            RecordingSink sink;
            Outcome outcome = Download(reader, base + "/hop1", &sink);
            EXPECT_EQ(outcome.result, 0);
            EXPECT_EQ(outcome.body, "done");
            std::vector<Connection> seen = server.Finish();
            ASSERT_EQ(seen.size(), 10u);
            // The requests are compared in the order they came in, so a hop skipped or asked for
            // twice would show.
            for (int hop = 0; hop < 10; ++hop) {
                std::string line = "GET /hop" + std::to_string(hop + 1) + " HTTP/1.0\r\n";
                EXPECT_EQ(seen[hop].request.substr(0, line.size()), line);
            }
        }
        {
            // Ten redirects: the tenth answer's Location is never asked for.
            // An eleventh exchange would find no server accepting and time out.
            ScriptedServer server;
            std::string base = server.Url("");
            // The same nine redirects, but the last answer is a redirect as well, which makes ten.
            server.Play(RedirectChain(base, 10, "HTTP/1.0 301 Moved\r\nLocation: " + base + "/hop11\r\n\r\n"));
            RecordingSink sink;
            Outcome outcome = Download(reader, base + "/hop1", &sink);
            EXPECT_EQ(outcome.result, kHttpTooManyRedirects);
            EXPECT_EQ(outcome.body, "");
            // Progress belongs to the body of the final answer. None was reached here, so the sink
            // sees only the AddRef and the Release.
            EXPECT_TRUE(sink.calls.empty());
            ExpectProtocol(reader, sink);
            EXPECT_EQ(server.Finish().size(), 10u);
        }
    }
}

TEST(Download, AnswersThatEndTheLoopEarly) {
    struct Case {
        const char* what;
        Script script;
        std::int32_t result;
        bool held;  // the server keeps the connection open: the client must close it
    };
    // Scripts with HoldOpen keep the server's side open for 15 seconds, so an early end of the
    // connection must come from the client. The last row has line feeds without carriage returns,
    // which the head reader refuses.
    const Case cases[] = {
        {"404 is not downloaded",
         Script().Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found").HoldOpen(15000),
         kHttpNotFound, true},
        {"302 without Location", Script().Send("HTTP/1.0 302 Found\r\n\r\n").HoldOpen(15000), E_INVALIDARG, true},
        {"relative Location", Script().Send("HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n").HoldOpen(15000),
         E_INVALIDARG, true},
        {"head refused", Script().Send("HTTP/1.0 200 OK\n\n"), RPC_E_INVALID_HEADER, false},
    };
    for (Reader reader : kReaders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / " + Name(reader));
            ScriptedServer server({c.script});
            RecordingSink sink;
            Outcome outcome = Download(reader, server.Url(), &sink, "");
            EXPECT_EQ(outcome.result, c.result);
            // The file was made before the exchange and stays, empty.
            EXPECT_EQ(outcome.body, "");
            EXPECT_TRUE(outcome.fileClosed);
            // A refused answer reports no progress even when it has a body, as the 404 does.
            EXPECT_TRUE(sink.calls.empty());
            ExpectProtocol(reader, sink);
            std::vector<Connection> seen = server.Finish();
            ASSERT_EQ(seen.size(), 1u);
            // Where the server does not hold the connection it may close first, and clientClosed
            // then says nothing about the client.
            if (c.held) {
                EXPECT_TRUE(seen[0].clientClosed);
            }
        }
    }
}

TEST(Download, FileIsEmptiedBeforeTheFirstExchange) {
    test::TempDir dir;
    std::string path = dir.File("old.gz");
    test::WriteBytes(path, "old content");
    // Nothing listens on this port, so the download fails before any answer. Whatever happened to
    // the file was done ahead of the connect.
    std::string refused = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort()) + "/x";
    RecordingSink sink;
    EXPECT_EQ(DownloadToFile(refused.c_str(), test::Wide(path).c_str(), &sink), DownloadResult(WSAECONNREFUSED));
    EXPECT_EQ(test::ReadBytes(path), "");
    // The file must be closed on this early way out too, or the caller could not replace or delete
    // it.
    EXPECT_TRUE(NobodyHolds(path));
    ExpectProtocol(Reader::File, sink);
}

TEST(Download, FileThatCannotBeCreatedGivesTheSystemError) {
    test::TempDir dir;
    std::string path = dir.File("missing-folder\\target.gz");
    RecordingSink sink;
    // The error is that of the missing folder, not of a connect: the file is made first, and the
    // URL is not used when that fails.
    EXPECT_EQ(DownloadToFile("http://127.0.0.1:1/x", test::Wide(path).c_str(), &sink),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // The AddRef comes even before the file is made, so the early return still owes the Release.
    EXPECT_EQ(sink.sequence, (std::vector<std::string>{"AddRef", "Release"}));
}

TEST(Download, WorksWithoutASink) {
    for (Reader reader : kReaders) {
        ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc")});
        // A null sink must be left alone at each point where the other tests see a call: at the
        // start, for each piece and at the end.
        Outcome outcome = Download(reader, server.Url(), nullptr);
        EXPECT_EQ(outcome.result, 0) << Name(reader);
        EXPECT_EQ(outcome.body, "abc") << Name(reader);
    }
}

TEST(Download, StringDownloadsStopAtOneMebibyte) {
    // Sixteen of these chunks make 1048576 bytes, exactly the limit, so a single byte more goes
    // past it.
    const std::string chunk = Pattern(65536);
    const Reader reader = Reader::String;
    SCOPED_TRACE(Name(reader));
    {
        // A body of exactly the limit still fits.
        ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\n").SendRepeated(chunk, 16)});
        Outcome outcome = Download(reader, server.Url(), nullptr);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.body.size(), kMaxStringBodyBytes);
    }
    {
        ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\n").SendRepeated(chunk, 16).Send("!")});
        RecordingSink sink;
        Outcome outcome = Download(reader, server.Url(), &sink);
        EXPECT_EQ(outcome.result, RPC_E_INVALID_DATA);
        // Only an upper bound: how much of the text is kept on refusal depends on how the bytes
        // fell into receives.
        EXPECT_LE(outcome.body.size(), kMaxStringBodyBytes);
        EXPECT_NE(sink.calls.back().statusCode, 6u);
        ExpectProtocol(reader, sink);
    }
    {
        // A peer that never stops sending and never closes.
        ScriptedServer server({Script().Send("HTTP/1.0 200 OK\r\n\r\n").SendRepeated(chunk, 100000)});
        Outcome outcome = Download(reader, server.Url(), nullptr);
        EXPECT_EQ(outcome.result, RPC_E_INVALID_DATA);
        EXPECT_LE(outcome.body.size(), kMaxStringBodyBytes);
        std::vector<Connection> seen = server.Finish();
        ASSERT_EQ(seen.size(), 1u);
        // The failed send shows that the client closed the connection at the limit instead of
        // reading the rest away.
        EXPECT_TRUE(seen[0].sendFailed);
    }
}

}  // namespace
}  // namespace kuvaro
