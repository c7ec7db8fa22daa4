// The fetch over a transport whose answers are the input: whatever the
// address and the heads (a Location, a validator the next request sends
// back), every request the fetch writes is whole CR LF lines, with no lone
// CR, LF or NUL and no other control byte, and a request line of exactly
// three parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "http/byte_range.h"
#include "http/fetch_core.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckRequest(const std::string& bytes) {
    Check(bytes.size() >= 4 && bytes.compare(bytes.size() - 4, 4, "\r\n\r\n") == 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\r') {
            Check(i + 1 < bytes.size() && bytes[i + 1] == '\n');
            ++i;
            continue;
        }
        Check(byte >= 0x20 && byte != 0x7F);
    }
    const std::string line = bytes.substr(0, bytes.find("\r\n"));
    std::size_t blanks = 0;
    for (const char c : line) blanks += c == ' ';
    Check(blanks == 2);
}

class FuzzTransport final : public kuvaro::FetchTransport {
public:
    std::deque<std::string> heads;
    void Disconnect() override {}
    std::int32_t Connect(const std::string&, std::uint16_t) override { return 0; }
    std::int32_t StartTls(const std::string&, std::uint16_t) override { return 0; }
    std::int32_t Send(const std::string& bytes) override {
        CheckRequest(bytes);
        return 0;
    }
    std::int32_t ReceiveHead(std::string& head) override {
        if (heads.empty()) return 1;
        head = heads.front();
        heads.pop_front();
        return 0;
    }
    std::int32_t SkipBody(std::uint64_t) override { return 0; }
};

class OneProxy final : public kuvaro::RouteChooser {
public:
    kuvaro::Route RouteFor(const kuvaro::UrlParts&) override {
        kuvaro::Hop hop;
        hop.proxyHost = "proxy";
        hop.proxyPort = 3128;
        return {hop};
    }
};

}  // namespace

// The input: a byte of settings, then the address and the answers' heads,
// each ended by a zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned settings = data[0];
    std::vector<std::string> parts(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    FuzzTransport transport;
    transport.heads.assign(parts.begin() + 1, parts.end());

    OneProxy proxy;
    kuvaro::FetchSetup setup;
    setup.versionToken = " OS2/6.1.7601;";
    setup.serviceHost = "kuvaro.q-orb.jp";
    setup.text = (settings & 1) != 0;
    setup.routes = (settings & 2) != 0 ? &proxy : nullptr;
    // A resumed request sends back the validator of the answer before it.
    if ((settings & 4) != 0 && parts.size() > 1) {
        setup.extraFields = kuvaro::RangeFields(settings, kuvaro::ResumeValidator(parts[1]));
        setup.partial = true;
    }
    kuvaro::Fetch(parts[0], setup, transport);
    return 0;
}
