/*
 * Turns proxy settings into the route for each address. SettingsRoutes::Read must come first: it
 * parses the proxy texts into one hop for http and one for https and keeps the no_proxy list.
 * RouteFor then picks the hop by the address's scheme, and goes direct when that hop is unset or
 * GoesStraight finds the host in the list.
 */
#include "check/proxy_settings.h"

#include <cctype>
#include <vector>

namespace kuvaro::check {
namespace {

constexpr std::uint16_t kDefaultProxyPort = 1080;

std::string Lower(std::string text) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
    // have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> Entries(const std::string& list) {
    std::vector<std::string> entries;
    std::string entry;
    // The added comma closes the last entry; runs of separators yield no empty ones.
    for (char c : list + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!entry.empty()) entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    return entries;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size is tested first, as the subtraction would wrap for a text shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The hop is written only at the very end, so a refused text leaves it as it was.
bool ParseProxyAddress(const std::string& text, Hop& hop, std::string& error) {
    std::string rest = text;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        if (Lower(rest.substr(0, scheme)) != "http") {
            error = "the proxy \"" + text + "\" is not an http:// proxy, the only kind the launcher speaks to";
            return false;
        }
        rest = rest.substr(scheme + 3);
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // A sign-in is not repeated back: a password has no place in a report.
    if (rest.find('@') != std::string::npos) {
        error = "give the proxy as http://host:port, without a user name or password";
        return false;
    }
    if (rest.find_first_of("/?#") != std::string::npos) {
        error = "give the proxy as http://host:port, without a path: \"" + text + "\"";
        return false;
    }
    std::string host = rest;
    std::uint16_t port = kDefaultProxyPort;
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        const std::string digits = rest.substr(colon + 1);
        unsigned long value = 0;
        // Five digits at most keep the sum from overflowing; 65536 to 99999 still get through here
        // and fall to the range test below.
        bool numeric = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) numeric = false;
            else value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (!numeric || value == 0 || value > 0xFFFF) {
            error = "the proxy \"" + text + "\" has no usable port";
            return false;
        }
        port = static_cast<std::uint16_t>(value);
    }
    if (host.empty()) {
        error = "the proxy \"" + text + "\" names no host";
        return false;
    }
    hop.proxyHost = host;
    hop.proxyPort = port;
    return true;
}

bool GoesStraight(const std::string& noProxy, const UrlParts& url) {
    const std::string host = Lower(url.host);
    for (std::string entry : Entries(Lower(noProxy))) {
        if (entry == "*") return true;
        const std::size_t colon = entry.rfind(':');
        if (colon != std::string::npos) {
            // An entry such as "example.org:8080" counts only for addresses on port 8080; on a
            // match the port is cut off before names are compared.
            if (entry.substr(colon + 1) != std::to_string(url.port)) continue;
            entry = entry.substr(0, colon);
        }
        // "*.example.org" becomes ".example.org" here and "example.org" on the next line, so all
        // three spellings match alike, the bare domain included.
        if (entry.rfind("*.", 0) == 0) entry = entry.substr(1);
        if (!entry.empty() && entry[0] == '.') entry = entry.substr(1);
        if (entry.empty()) continue;
        if (host == entry || EndsWith(host, "." + entry)) return true;
    }
    return false;
}

bool SettingsRoutes::Read(const ProxySettings& settings, std::string& error) {
    noProxy_ = settings.noProxy;
    // A forced proxy replaces both others, which are then not even parsed, but the no_proxy list
    // kept above still applies to it.
    if (!settings.forced.empty()) {
        if (!ParseProxyAddress(settings.forced, http_, error)) return false;
        https_ = http_;
        return true;
    }
    if (!settings.httpProxy.empty() && !ParseProxyAddress(settings.httpProxy, http_, error)) return false;
    if (!settings.httpsProxy.empty() && !ParseProxyAddress(settings.httpsProxy, https_, error)) return false;
    return true;
}

Route SettingsRoutes::RouteFor(const UrlParts& url) {
    const Hop& hop = url.secure ? https_ : http_;
    if (hop.direct() || GoesStraight(noProxy_, url)) return Route();
    return Route{hop};
}

}  // namespace kuvaro::check
