// The HTTP status codes the client acts on, one name each for every reader
// of an answer's status line.
#pragma once

namespace kuvaro {

constexpr int kStatusOk = 200;
constexpr int kStatusPartial = 206;
constexpr int kStatusNotFound = 404;
constexpr int kStatusProxySignIn = 407;
constexpr int kStatusRangeNotSatisfiable = 416;
constexpr int kStatusBadGateway = 502;
constexpr int kStatusUnavailable = 503;
constexpr int kStatusGatewayTimeout = 504;

}  // namespace kuvaro
