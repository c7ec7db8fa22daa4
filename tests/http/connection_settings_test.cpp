// Whether a proxy settings record names any way but straight to the server.
#include <gtest/gtest.h>

#include "http/connection_settings.h"

namespace kuvaro {
namespace {

std::string Record(std::uint32_t version, std::uint32_t flags, const std::string& texts = std::string()) {
    std::string bytes;
    for (std::uint32_t word : {version, 1u, flags})
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(word >> shift & 0xff);
    return bytes + texts;
}

TEST(ConnectionSettings, OnlyAPlainlyDirectRecordSparesWinHttp) {
    const std::string proxyText = std::string("\x0e\0\0\0", 4) + "127.0.0.1:3128";
    struct Case {
        std::string record;
        bool noProxy;
    };
    const Case cases[] = {
        {Record(0x46, 0x1), true},
        // A proxy's text kept while its flag is off is not used.
        {Record(0x46, 0x1, proxyText), true},
        {Record(0x46, 0x0), true},
        {Record(0x18, 0x1), true},
        {Record(0x46, 0x3, proxyText), false},
        {Record(0x46, 0x5), false},
        {Record(0x46, 0x9), false},  // automatic detection, as a new Windows account has it
        {Record(0x18, 0x3, proxyText), false},
        {Record(0x46, 0x1).substr(0, 11), false},
        {std::string(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordNamesNoProxy(c.record), c.noProxy) << c.record.size();
}

TEST(ConnectionSettings, ProxyEnableIsOffOnlyAsAZeroWord) {
    EXPECT_TRUE(ProxyEnableIsOff(std::string(4, '\0')));
    EXPECT_FALSE(ProxyEnableIsOff(std::string("\x01\0\0\0", 4)));
    EXPECT_FALSE(ProxyEnableIsOff(std::string("\0\0\0\x01", 4)));
    EXPECT_FALSE(ProxyEnableIsOff(std::string(2, '\0')));
}

}  // namespace
}  // namespace kuvaro
