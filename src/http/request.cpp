#include "http/request.h"

namespace kuvaro {
namespace {

std::string UserAgentLine(const std::string& versionToken, const char* serviceHost) {
    return "User-Agent: Mozilla/4.0 (compatible; Q-ORB KUVARO;" + versionToken + " " + ServiceOrigin(serviceHost) +
           "/)\r\n";
}

// Every piece of a URL goes through EncodedForRequest on its way into the
// request: the URL's bytes are the server's choosing (a Location, a base
// address), and a raw line end among them would start a header line, or a
// request, of the server's making.
std::string HostAndPort(const UrlParts& url) { return EncodedForRequest(url.host) + ":" + std::to_string(url.port); }

}  // namespace

std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost) {
    return BuildRequest(url, versionToken, serviceHost, ProxyForm());
}

std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost,
                         const ProxyForm& form) {
    std::string request;
    request += "GET " + (form.absoluteTarget ? AbsoluteTarget(url) : EncodedForRequest(url.path)) + " HTTP/1.0\r\n";
    request += UserAgentLine(versionToken, serviceHost);
    request += "Accept-Encoding: gzip, deflate\r\n";
    request += "Host: " + EncodedForRequest(HostFieldOf(url)) + "\r\n";
    request += "Kuvaro-Client-Type: download\r\n";
    if (form.noCache) request += "Pragma: no-cache\r\n";
    if (form.revalidate) request += "Cache-Control: max-age=0\r\n";
    request += "\r\n";
    return request;
}

std::string AbsoluteTarget(const UrlParts& url) {
    const char* scheme = url.secure ? "https://" : "http://";
    const std::uint16_t ownPort = url.secure ? kDefaultHttpsPort : kDefaultHttpPort;
    std::string target = scheme + EncodedForRequest(url.host);
    if (url.port != ownPort) target += ":" + std::to_string(url.port);
    return target + EncodedForRequest(url.path);
}

std::string BuildConnect(const UrlParts& url, const std::string& versionToken, const char* serviceHost) {
    std::string request;
    request += "CONNECT " + HostAndPort(url) + " HTTP/1.0\r\n";
    request += "Host: " + HostAndPort(url) + "\r\n";
    request += UserAgentLine(versionToken, serviceHost);
    request += "\r\n";
    return request;
}

}  // namespace kuvaro
