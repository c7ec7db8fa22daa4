#include "http/request.h"

namespace kuvaro {
namespace {

std::string UserAgentLine(const std::string& versionToken, const char* serviceHost) {
    return "User-Agent: Mozilla/4.0 (compatible; Q-ORB KUVARO;" + versionToken + " " + ServiceOrigin(serviceHost) +
           "/)\r\n";
}

std::string HostAndPort(const UrlParts& url) { return url.host + ":" + std::to_string(url.port); }

}  // namespace

std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost) {
    return BuildRequest(url, versionToken, serviceHost, ProxyForm());
}

std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost,
                         const ProxyForm& form) {
    std::string request;
    request += "GET " + (form.absoluteTarget ? AbsoluteTarget(url) : url.path) + " HTTP/1.0\r\n";
    request += UserAgentLine(versionToken, serviceHost);
    request += "Accept-Encoding: gzip, deflate\r\n";
    request += "Host: " + HostFieldOf(url) + "\r\n";
    request += "Kuvaro-Client-Type: download\r\n";
    if (form.noCache) request += "Pragma: no-cache\r\n";
    if (form.revalidate) request += "Cache-Control: max-age=0\r\n";
    request += "\r\n";
    return request;
}

std::string AbsoluteTarget(const UrlParts& url) {
    const char* scheme = url.secure ? "https://" : "http://";
    const std::uint16_t ownPort = url.secure ? kDefaultHttpsPort : kDefaultHttpPort;
    std::string target = scheme + url.host;
    if (url.port != ownPort) target += ":" + std::to_string(url.port);
    return target + url.path;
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
