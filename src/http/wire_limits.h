// The limits of the launcher's HTTP client as a peer sees them. The launcher
// builds from them, and so does the publishing tool's check, which fetches
// the way the launcher does: one number each, or the check would judge a
// server by rules the launcher no longer keeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kuvaro {

// How long one send or receive may wait for its first byte.
constexpr std::uint32_t kSocketTimeoutMs = 10000;

// Answers followed on one request before it fails as too many redirects.
constexpr int kMaxExchanges = 10;

// A string download is only ever a digest text, the resource information or
// an error report's answer; a peer that keeps sending is cut off here.
constexpr std::size_t kMaxStringBodyBytes = 1024 * 1024;

// The receive size of a text body and of an archive. Under Wine every
// receive costs wineserver round trips whatever its size: over loopback
// 256 KiB receives took a 64 MiB body in about 0.14 s where 64 KiB took
// 0.24 s; 512 KiB gained nothing more and 1 MiB came back in uneven pieces.
// A slow link still fills a receive only partly, so the progress calls come
// as often as the bytes do.
constexpr int kStringReceiveBytes = 8192;
constexpr int kFileReceiveBytes = 256 * 1024;

}  // namespace kuvaro
