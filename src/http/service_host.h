// The one setting of the launcher: the host (optionally host:port) of the
// service's web server, reached over plain HTTP, or over TLS when the
// setting begins with "https://" (see ServiceOrigin). It is linked into each
// program from service_host.cpp, compiled with KUVARO_SERVICE_HOST, so that
// a test build of the launcher can point at a loopback server.
#pragma once

namespace kuvaro {

const char* ServiceHost();

}  // namespace kuvaro
