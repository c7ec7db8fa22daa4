// An address family that connects but never answers, over a transport that
// keeps the run's family memory as the launcher's does (FamilyChooser) and
// scripts which family of which host stays silent: the fetch goes on over
// the other family in the same attempt, and the run remembers which answered.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "http/address_order.h"
#include "http/fetch_core.h"
#include "http/request.h"

namespace kuvaro {
namespace {

constexpr char kToken[] = " OS2/6.1.7601;";
constexpr char kService[] = "kuvaro.test";
constexpr std::int32_t kReceiveLimit = 10060;  // WSAETIMEDOUT
constexpr std::int32_t kReset = 10054;         // WSAECONNRESET
constexpr AddressFamily k6 = AddressFamily::kIpv6;
constexpr AddressFamily k4 = AddressFamily::kIpv4;
const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n";

struct Host {
    bool ipv6 = true;
    bool ipv4 = true;
    std::set<AddressFamily> silent;        // connects, then nothing within the receive limit
    std::int32_t silentCode = kReceiveLimit;
    bool silentInTls = false;              // silent from the TLS handshake on
};

class FamilyTransport final : public FetchTransport {
public:
    std::map<std::string, Host> hosts;
    std::vector<std::string> calls;

    void Disconnect() override {}
    std::int32_t Connect(const std::string& host, std::uint16_t) override {
        const Host& h = hosts.at(host);
        const bool both = h.ipv6 && h.ipv4;
        host_ = host;
        plan_ = chooser.Next(host);
        // Every address connects at once: the first family tried wins the
        // race, unless the host has none of it.
        family_ = plan_.first;
        if ((family_ == k6 && !h.ipv6) || (family_ == k4 && !h.ipv4)) family_ = family_ == k6 ? k4 : k6;
        chooser.Connected(host, plan_, family_, both);
        calls.push_back(std::string("connect ") + host + " over " + FamilyName(family_));
        return 0;
    }
    std::int32_t StartTls(const std::string& host, std::uint16_t) override {
        calls.push_back("tls " + host);
        const Host& h = hosts.at(host_);
        return h.silentInTls && h.silent.count(family_) ? h.silentCode : 0;
    }
    std::int32_t Send(const std::string& bytes) override {
        calls.push_back(bytes);
        return 0;
    }
    std::int32_t ReceiveHead(std::string& head) override {
        const Host& h = hosts.at(host_);
        if (h.silent.count(family_)) return h.silentCode;
        head = kOk;
        chooser.Answered(host_, plan_, family_);
        return 0;
    }
    std::int32_t SkipBody(std::uint64_t) override { return 0; }
    bool GiveWay(std::int32_t code) override {
        const Host& h = hosts.at(host_);
        return code == kReceiveLimit && chooser.Silent(host_, plan_, family_, h.ipv6 && h.ipv4);
    }

    FamilyChooser chooser;  // the run's memory, across fetches

private:
    std::string host_;
    FamilyPlan plan_;
    AddressFamily family_ = k6;
};

FetchSetup TestSetup() {
    FetchSetup setup;
    setup.versionToken = kToken;
    setup.serviceHost = kService;
    return setup;
}

std::string Request(const char* url) {
    UrlParts parts;
    SplitUrl(url, parts);
    return BuildRequest(parts, kToken, kService);
}

TEST(FamilyGiveWay, ASilentIpv6GivesWayToIpv4InTheSameAttemptAndIpv4GoesFirstThereafter) {
    FamilyTransport transport;
    transport.hosts["h"].silent = {k6};
    const std::string get = Request("http://h/resinfo.txt");
    const FetchOutcome first = Fetch("http://h/resinfo.txt", TestSetup(), transport);
    EXPECT_EQ(first.end, FetchEnd::kAnswered);
    // The same request, byte for byte, once over each family.
    EXPECT_EQ(transport.calls, (std::vector<std::string>{"connect h over IPv6", get, "connect h over IPv4", get}));
    ASSERT_EQ(first.exchanges.size(), 1u);
    EXPECT_EQ(first.exchanges[0].head, kOk);

    for (int fetch = 0; fetch < 3; ++fetch) {
        transport.calls.clear();
        EXPECT_EQ(Fetch("http://h/resinfo.txt", TestSetup(), transport).end, FetchEnd::kAnswered);
        EXPECT_EQ(transport.calls, (std::vector<std::string>{"connect h over IPv4", get})) << fetch;
    }
}

TEST(FamilyGiveWay, EachHostLearnsForItself) {
    // The service host's IPv6 is silent; the CDN's works, and keeps IPv6 first.
    FamilyTransport transport;
    transport.hosts["h"].silent = {k6};
    transport.hosts["cdn"];
    EXPECT_EQ(Fetch("http://h/x", TestSetup(), transport).end, FetchEnd::kAnswered);
    transport.calls.clear();
    EXPECT_EQ(Fetch("http://cdn/x", TestSetup(), transport).end, FetchEnd::kAnswered);
    EXPECT_EQ(transport.calls[0], "connect cdn over IPv6");
    transport.calls.clear();
    EXPECT_EQ(Fetch("http://h/x", TestSetup(), transport).end, FetchEnd::kAnswered);
    EXPECT_EQ(transport.calls[0], "connect h over IPv4");
}

TEST(FamilyGiveWay, OnlyASilenceWithAnotherFamilyToGoToGivesWayAndOnlyOnce) {
    struct Case {
        const char* name;
        Host host;
        const char* url;
        FetchEnd end;
        std::int32_t code;
        std::vector<std::string> connects;  // the attempt's connects and TLS starts, in order
        std::string nextFirst;              // the next attempt's first connect
    };
    Host bothSilent;
    bothSilent.silent = {k6, k4};
    Host ipv4Only;
    ipv4Only.ipv6 = false;
    ipv4Only.silent = {k4};
    Host ipv6Only;
    ipv6Only.ipv4 = false;
    ipv6Only.silent = {k6};
    Host reset;
    reset.silent = {k6};
    reset.silentCode = kReset;
    Host tls;
    tls.silent = {k6};
    tls.silentInTls = true;
    const Case cases[] = {
        // Neither answered: nothing learnt, the next attempt as the first.
        {"both families silent", bothSilent, "http://h/", FetchEnd::kTransportFailed, kReceiveLimit,
         {"connect h over IPv6", "connect h over IPv4"}, "connect h over IPv6"},
        // A host of one family fails exactly as it always did.
        {"IPv4 only", ipv4Only, "http://h/", FetchEnd::kTransportFailed, kReceiveLimit, {"connect h over IPv4"},
         "connect h over IPv4"},
        {"IPv6 only", ipv6Only, "http://h/", FetchEnd::kTransportFailed, kReceiveLimit, {"connect h over IPv6"},
         "connect h over IPv6"},
        // A reset is an answer of sorts: the path works, the server is at fault.
        {"a reset is no silence", reset, "http://h/", FetchEnd::kTransportFailed, kReset, {"connect h over IPv6"},
         "connect h over IPv6"},
        {"silent in the TLS handshake", tls, "https://h/", FetchEnd::kAnswered, 0,
         {"connect h over IPv6", "tls h", "connect h over IPv4", "tls h"}, "connect h over IPv4"},
    };
    for (const Case& c : cases) {
        FamilyTransport transport;
        transport.hosts["h"] = c.host;
        const FetchOutcome outcome = Fetch(c.url, TestSetup(), transport);
        EXPECT_EQ(outcome.end, c.end) << c.name;
        if (c.end == FetchEnd::kTransportFailed) {
            EXPECT_EQ(outcome.code, c.code) << c.name;
        }
        std::vector<std::string> connects;
        for (const std::string& call : transport.calls)
            if (call.compare(0, 8, "connect ") == 0 || call.compare(0, 4, "tls ") == 0) connects.push_back(call);
        EXPECT_EQ(connects, c.connects) << c.name;
        transport.calls.clear();
        Fetch(c.url, TestSetup(), transport);
        ASSERT_FALSE(transport.calls.empty()) << c.name;
        EXPECT_EQ(transport.calls[0], c.nextFirst) << c.name;
    }
}

TEST(FamilyGiveWay, AnIpv4ThatWentSilentGivesWayToIpv6AndIpv6GoesFirstAgain) {
    FamilyTransport transport;
    transport.hosts["h"].silent = {k4};
    // A race IPv4 won earlier in the run put it first.
    transport.chooser.Connected("h", FamilyPlan(), k4, true);
    EXPECT_EQ(Fetch("http://h/", TestSetup(), transport).end, FetchEnd::kAnswered);
    EXPECT_EQ(transport.calls[0], "connect h over IPv4");
    EXPECT_EQ(transport.calls[2], "connect h over IPv6");
    transport.calls.clear();
    Fetch("http://h/", TestSetup(), transport);
    EXPECT_EQ(transport.calls[0], "connect h over IPv6");
}

}  // namespace
}  // namespace kuvaro
