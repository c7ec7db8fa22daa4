/*
 * Checks HostFormOf against a table that covers each kind of host text: names, plain dotted IPv4,
 * IPv4 with leading zeros, and text that fits none of these. The rows sit on the borders between
 * the kinds, such as 255 against 256 in one part, or four parts against three and five.
 */
#include "http/host_rule.h"

#include <gtest/gtest.h>

namespace kuvaro {
namespace {

TEST(HostRule, NamesAndAddressesApart) {
    const struct {
        const char* host;
        HostForm form;
    } cases[] = {
        {"kuvaro.q-orb.jp", HostForm::kName},
        {"Localhost", HostForm::kName},
        {"a1.2.3.4", HostForm::kName},
        {"127.0.0.1", HostForm::kDottedIpv4},
        {"0.0.0.0", HostForm::kDottedIpv4},
        {"255.255.255.255", HostForm::kDottedIpv4},
        // The system reads these parts as octal: 8.0.0.1, 1.2.3.0.
        {"010.0.0.1", HostForm::kLeadingZeroIpv4},
        {"1.2.3.00", HostForm::kLeadingZeroIpv4},
        // Never looked up, and no address an operator should publish.
        {"1example.com", HostForm::kUnreadable},
        {"-h", HostForm::kUnreadable},
        {"", HostForm::kUnreadable},
        {"1.2.3", HostForm::kUnreadable},
        {"1.2.3.4.5", HostForm::kUnreadable},
        {"1.2.3.4.", HostForm::kUnreadable},
        {"256.1.1.1", HostForm::kUnreadable},
        {"1234.1.1.1", HostForm::kUnreadable},
        {"0x7f.0.0.1", HostForm::kUnreadable},
    };
    // The host is printed on a mismatch because the rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(HostFormOf(c.host), c.form) << c.host;
}

}  // namespace
}  // namespace kuvaro
