/*
 * Returns the host setting compiled in; a build without it stops.
 */
#include "http/service_host.h"

#ifndef KUVARO_SERVICE_HOST
#error "KUVARO_SERVICE_HOST must name the web server (host or host:port)"
#endif

namespace kuvaro {

const char* ServiceHost() { return KUVARO_SERVICE_HOST; }

}  // namespace kuvaro
