// Every network test program starts the socket library as the launcher does
// at start-up: version 1.1, stopped after the last test.
#include <gtest/gtest.h>

#include "platform/unique_handle.h"

namespace {

class WinsockEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(0x0101, &data), 0);
    }
    void TearDown() override { ::WSACleanup(); }
};

const ::testing::Environment* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

}  // namespace
