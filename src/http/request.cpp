#include "http/request.h"

namespace kuvaro {

std::string BuildRequest(const UrlParts& url, const std::string& versionToken, const char* serviceHost) {
    std::string request;
    request += "GET " + url.path + " HTTP/1.0\r\n";
    request += "User-Agent: Mozilla/4.0 (compatible; Q-ORB KUVARO;" + versionToken + " " + ServiceOrigin(serviceHost) + "/)\r\n";
    request += "Accept-Encoding: gzip, deflate\r\n";
    request += "Host: " + HostFieldOf(url) + "\r\n";
    request += "Kuvaro-Client-Type: download\r\n";
    request += "\r\n";
    return request;
}

}  // namespace kuvaro
