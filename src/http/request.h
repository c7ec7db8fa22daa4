// The bytes of the one request the client ever sends: an HTTP/1.0 GET.
#pragma once

#include <string>

#include "http/url.h"

namespace kuvaro {

// `versionToken` is the " OS<platform>/<major>.<minor>.<build>;" text and
// `serviceHost` the web server whose home page the User-Agent names (the
// build setting, with or without its scheme: see ServiceOrigin). The Host
// line carries HostFieldOf(url).
std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost);

}  // namespace kuvaro
