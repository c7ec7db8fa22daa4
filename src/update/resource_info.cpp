#include "update/resource_info.h"

#include "http/url.h"

namespace kuvaro {

std::string ResourceInfoUrl(const std::string& serviceHost) {
    return ServiceOrigin(serviceHost.c_str()) + ResourceInfoPath();
}

ResourceInfo ClassifyResourceInfo(const std::string& text) {
    // A shorter text cannot carry the whole prefix, even when it is a
    // beginning of it: it is the server's message.
    if (text.size() >= kBaseUrlPrefixBytes &&
        text.compare(0, kBaseUrlPrefixBytes, kBaseUrlPrefix) == 0)
        return {ResourceInfoKind::kBaseAddress, text.substr(kBaseUrlPrefixBytes)};
    if (text.empty()) return {ResourceInfoKind::kEmpty, std::string()};
    return {ResourceInfoKind::kMessage, text};
}

}  // namespace kuvaro
