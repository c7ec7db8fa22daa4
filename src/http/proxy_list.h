// The texts Windows keeps its proxy settings in, read into ways to go: the
// proxy list of the Internet settings and of WinHTTP's machine setting,
// their bypass list, and what a proxy setup script (PAC) answers. Pure byte
// handling, no Windows call.
#pragma once

#include <string>

#include "http/fetch_core.h"

namespace kuvaro {

// The port of a proxy named without one, as WinINet and WinHTTP take it.
constexpr std::uint16_t kDefaultProxyPort = 80;

// The ways for `url` in a list of entries separated by ";" or blanks, in
// their order: "host[:port]" (for every scheme, an "http://" before it
// allowed), "scheme=host[:port]" (for that scheme only: "http" or "https"),
// "PROXY host[:port]" and "DIRECT" (a setup script's words). Where the list
// has entries for the URL's own scheme, entries for every scheme are left
// out, as Windows leaves them. Entries of other kinds (SOCKS, ftp=) and
// unusable ones are skipped; an empty result means none applies.
Route ParseProxyList(const std::string& list, const UrlParts& url);

// Whether the bypass list (entries separated by ";", "," or blanks; "*"
// matches any run of characters; names in any case; "<local>" for every
// host without a dot) sends `url` straight to its server. An entry may name
// a scheme ("http://*.lan") or a port ("host:8080"); it then matches only
// those.
bool BypassesProxy(const std::string& bypassList, const UrlParts& url);

}  // namespace kuvaro
