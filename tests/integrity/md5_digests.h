// Digests of PatternBytes(size), computed with coreutils md5sum, not with the
// code under test.
#pragma once

#include <cstddef>

namespace kuvaro::test {

struct SizedDigest {
    std::size_t size;
    const char* hex;
};

inline constexpr SizedDigest kPatternDigests[] = {
    {0, "d41d8cd98f00b204e9800998ecf8427e"},     {1, "89e74e640b8c46257a29de0616794d5d"},
    {55, "c9e512626618c9980ef21a96597af94c"},    {56, "ecde7caa08e9f5657c863df107cac60a"},
    {63, "2f0301069e1c40af7f6c8f843b1b13f2"},    {64, "b6bf87c24b1bc334e2541387a92b981b"},
    {65, "f168246f08b6134d66bd2a10343fa9f1"},    {127, "27670172396247fa5f68637f13f8933d"},
    {128, "3e85b70ffc8df5c735ecf2a8f14f1bee"},   {1023, "aa217140da10ed9796690dd1ed22a21a"},
    {1024, "63b2177a7af739b5cc52ab1d1c714702"},  {1025, "31d56d8e673d2856b7a4eee144ee8275"},
    {2048, "fbb2e3b38a23c7d820533df281b4b6ec"},  {4097, "90af61113bbfa322fccc11b4c75f4808"},
    {100000, "7354f16d06a013232daa23cfa7a092df"},
    // Around the file digest's 256 KiB read block: a read that ends exactly at
    // the end of the file, one byte short of it and one byte past it.
    {262143, "01fe46490841a2fd2e1eec3cc5c68b8b"},  {262144, "7c9bf00fd6836f46b8d3b6f4d18e9298"},
    {262145, "305921415f32f913327d109c602f3e62"},  {524353, "b5c39ccc6c114b8cda3b5bd5eb55b4ff"},
};

}  // namespace kuvaro::test
