// What ends a download early (a closed window, a stalled connect), what the
// client connects to without a lookup, and answers in a content coding: over
// real loopback sockets against the scripted server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/download.h"
#include "http/exchange.h"
#include "http/socket_wait.h"
#include "recording_sink.h"
#include "support/full_listener.h"
#include "support/gzip_bytes.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace kuvaro {
namespace {

using test::Connection;
using test::FullListener;
using test::ProgressCall;
using test::RecordingSink;
using test::Script;
using test::ScriptedServer;

// The bound the player is promised from the close to the end of the process;
// a request alone must end well within it, also on a loaded machine.
constexpr DWORD kCloseToEndLimitMs = 2000;
// Far above any sound wait here; a hang fails the test instead of holding it.
constexpr int kBoundMs = 10000;

enum class Reader { String, File };

struct Result {
    std::int32_t code = -1;
    std::string body;
};

Result Download(Reader reader, const std::string& url, Cancellation* cancel, IBindStatusCallback* sink = nullptr) {
    Result result;
    RequestContext context;
    context.cancel = cancel;
    switch (reader) {
    case Reader::String:
        result.code = DownloadToString(url.c_str(), result.body, sink, &context);
        break;
    case Reader::File: {
        test::TempDir dir;
        const std::string path = dir.File("archive.gz");
        result.code = DownloadToFile(url.c_str(), test::Wide(path).c_str(), sink, &context);
        result.body = test::ReadBytes(path);
        break;
    }
    }
    return result;
}

std::string Answer(const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

TEST(DownloadLimits, ClosedWindowEndsAStalledRequestInEveryStateOfIt) {
    const struct {
        const char* state;
        Script script;
        bool connectStalls;
    } cases[] = {
        {"connect in progress", Script(), true},
        {"head being read", Script().Send("HTTP/1.1 200 OK\r\nContent-Le").HoldOpen(30000), false},
        {"body being read", Script().Send(Answer("0123456789").substr(0, 45)).HoldOpen(30000), false},
    };
    for (const auto& c : cases) {
        for (Reader reader : {Reader::String, Reader::File}) {
            SCOPED_TRACE(std::string(c.state) + ", reader " + std::to_string(static_cast<int>(reader)));
            std::unique_ptr<ScriptedServer> server;
            std::unique_ptr<FullListener> full;
            if (c.connectStalls) {
                full = std::make_unique<FullListener>();
                ASSERT_NE(full->port(), 0);
            } else
                server = std::make_unique<ScriptedServer>(std::vector<Script>{c.script});
            const std::string url = full ? full->Url() : server->Url("/x");
            std::atomic<bool> running{true};
            Cancellation cancel(&running);
            DWORD closedAt = 0;
            // The player closes once the server has the request, a stalled
            // connect showing nowhere outside the client: at once. The grace
            // carries the request on into the state where it stalls.
            std::thread window([&] {
                if (server) server->WaitForRequests(1, kBoundMs);
                closedAt = ::GetTickCount();
                running = false;
            });
            const Result result = Download(reader, url, &cancel);
            const DWORD ended = ::GetTickCount();
            window.join();
            EXPECT_EQ(result.code, E_ABORT);
            EXPECT_LT(ended - closedAt, kCloseToEndLimitMs);
            if (server) {
                std::vector<Connection> seen = server->Finish(5000);
                ASSERT_EQ(seen.size(), 1u);
                EXPECT_TRUE(seen[0].clientClosed);
            }
        }
    }
}

TEST(DownloadLimits, AttemptMadeJustAfterTheCloseIsMadeAndNoneAfterTheGrace) {
    // The run makes one more attempt after a pause the close has ended: it
    // still reaches the server (whose answer counts if it comes within the
    // grace); once the grace is over, no server is even asked.
    ScriptedServer server({Script().Send(Answer("BASEURL=http://h/"))});
    std::atomic<bool> running{false};
    Cancellation cancel(&running);
    const Result last = Download(Reader::String, server.Url("/a"), &cancel);
    if (last.code == 0) {
        EXPECT_EQ(last.body, "BASEURL=http://h/");
    } else {
        EXPECT_EQ(last.code, E_ABORT);
    }
    const DWORD start = ::GetTickCount();
    while (!cancel.Due(TickNow()) && ::GetTickCount() - start < static_cast<DWORD>(kBoundMs)) ::Sleep(1);
    ASSERT_TRUE(cancel.Due(TickNow())) << "the grace never ended";
    EXPECT_EQ(Download(Reader::String, server.Url("/b"), &cancel).code, E_ABORT);
    std::vector<Connection> seen = server.Finish(1000);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request.compare(0, 7, "GET /a "), 0);
}

TEST(DownloadLimits, DottedAddressWithoutANameIsConnectedToDirectly) {
    // 127.0.0.2 has no name in the hosts file: a reverse lookup fails for it.
    ScriptedServer server(0, "127.0.0.2");
    server.Play({Script().Send(Answer("fine"))});
    EXPECT_EQ(Download(Reader::String, server.Url("/x"), nullptr).body, "fine");
}

TEST(DownloadLimits, EncodedAnswersAreDecodedAndOthersRefused) {
    const std::string text = "0123456789abcdef0123456789abcdef";
    const std::string gzip = test::GzipBytes(text);
    const struct {
        const char* what;
        std::string answer;
        std::int32_t code;
    } cases[] = {
        {"gzip", Answer(gzip, "Content-Encoding: gzip\r\n"), 0},
        {"x-gzip, no length", "HTTP/1.0 200 OK\r\nContent-Encoding: x-gzip\r\n\r\n" + gzip, 0},
        {"zlib deflate", Answer(test::ZlibBytes(text), "Content-Encoding: deflate\r\n"), 0},
        {"raw deflate", Answer(test::RawDeflateBytes(text), "content-encoding: Deflate\r\n"), 0},
        {"identity", Answer(text, "Content-Encoding: identity\r\n"), 0},
        {"unknown", Answer(text, "Content-Encoding: br\r\n"), kUnsupportedEncoding},
        {"not gzip at all", Answer(text, "Content-Encoding: gzip\r\n"), RPC_E_INVALID_DATA},
        {"gzip cut, its length matching", Answer(gzip.substr(0, gzip.size() - 4), "Content-Encoding: gzip\r\n"),
         RPC_E_INVALID_DATA},
        {"gzip cut, its length not", Answer(gzip, "Content-Encoding: gzip\r\n").substr(0, 80), RPC_E_INVALID_DATA},
        {"past 1 MiB once decoded", Answer(test::GzipBytes(std::string(kMaxStringBodyBytes + 1, 'a')),
                                           "Content-Encoding: gzip\r\n"),
         RPC_E_INVALID_DATA},
    };
    for (const auto& c : cases) {
        for (Reader reader : {Reader::String, Reader::File}) {
            const bool file = reader == Reader::File;
            if (file && std::string(c.what) == "past 1 MiB once decoded") continue;  // a text's limit
            SCOPED_TRACE(std::string(c.what) + ", reader " + std::to_string(static_cast<int>(reader)));
            ScriptedServer server({Script().Send(c.answer)});
            const Result result = Download(reader, server.Url("/x"), nullptr);
            EXPECT_EQ(result.code, c.code);
            if (c.code == 0) {
                EXPECT_EQ(result.body, text);
            }
        }
    }
}

TEST(DownloadLimits, ArchiveProgressAndLengthCountTheBytesOnTheWire) {
    // An archive packed once more on the way: the file gets the archive.
    const std::string archive = test::GzipBytes(std::string(300000, 'k'));
    const std::string wire = test::GzipBytes(archive);
    ScriptedServer server({Script().Send(Answer(wire, "Content-Encoding: gzip\r\n"))});
    RecordingSink sink;
    const Result result = Download(Reader::File, server.Url("/kuvaro.exe.gz"), nullptr, &sink);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.body, archive);
    const ULONG max = static_cast<ULONG>(wire.size());
    EXPECT_EQ(sink.calls.front(), (ProgressCall{0, max, 4}));
    EXPECT_EQ(sink.calls.back(), (ProgressCall{max, max, 6}));
}

}  // namespace
}  // namespace kuvaro
