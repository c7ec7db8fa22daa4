#include "http/proxy_list.h"

#include <vector>

namespace kuvaro {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string text) {
    for (char& c : text) c = Lower(c);
    return text;
}

std::vector<std::string> Split(const std::string& list, const char* separators) {
    std::vector<std::string> entries;
    std::string entry;
    for (char c : list) {
        if (std::string(separators).find(c) != std::string::npos) {
            if (!entry.empty()) entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty()) entries.push_back(entry);
    return entries;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::string(prefix).size(), prefix) == 0;
}

// "host[:port]" as a proxy; false for an empty host or an unreadable port.
bool ReadHop(const std::string& text, Hop& hop) {
    std::string rest = text;
    if (StartsWith(LowerText(rest), "http://")) rest = rest.substr(7);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    unsigned long port = kDefaultProxyPort;
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        const std::string digits = rest.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        if (port == 0 || port > 0xFFFF) return false;
    }
    if (host.empty() || host.find_first_of("/@") != std::string::npos) return false;
    hop.proxyHost = host;
    hop.proxyPort = static_cast<std::uint16_t>(port);
    return true;
}

// "*" as any run of characters, everything else as itself.
bool WildcardMatch(const char* pattern, const char* text) {
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') {
        for (const char* rest = text;; ++rest) {
            if (WildcardMatch(pattern + 1, rest)) return true;
            if (*rest == '\0') return false;
        }
    }
    return *text != '\0' && *pattern == *text && WildcardMatch(pattern + 1, text + 1);
}

}  // namespace

Route ParseProxyList(const std::string& list, const UrlParts& url) {
    const char* ownScheme = url.secure ? "https" : "http";
    Route own;
    Route every;
    const std::vector<std::string> words = Split(list, "; \t\r\n");
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string word = LowerText(words[i]);
        Hop hop;
        if (word == "direct") {
            every.push_back(Hop());
        } else if (word == "proxy" || word == "http") {
            // A setup script's "PROXY host:port": the address is the next word.
            if (i + 1 < words.size() && ReadHop(words[i + 1], hop)) every.push_back(hop);
            ++i;
        } else if (word.find('=') != std::string::npos) {
            const std::size_t equals = words[i].find('=');
            if (LowerText(words[i].substr(0, equals)) == ownScheme && ReadHop(words[i].substr(equals + 1), hop))
                own.push_back(hop);
        } else if (word == "socks" || word == "socks4" || word == "socks5" || word == "https") {
            ++i;  // a kind of proxy the launcher does not speak to, with its address
        } else if (ReadHop(words[i], hop)) {
            every.push_back(hop);
        }
    }
    return own.empty() ? every : own;
}

bool BypassesProxy(const std::string& bypassList, const UrlParts& url) {
    const std::string host = LowerText(url.host);
    for (std::string entry : Split(LowerText(bypassList), ";, \t\r\n")) {
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos) return true;
            continue;
        }
        const std::size_t scheme = entry.find("://");
        if (scheme != std::string::npos) {
            if (entry.substr(0, scheme) != (url.secure ? "https" : "http")) continue;
            entry = entry.substr(scheme + 3);
        }
        const std::size_t colon = entry.rfind(':');
        if (colon != std::string::npos) {
            if (entry.substr(colon + 1) != std::to_string(url.port)) continue;
            entry = entry.substr(0, colon);
        }
        if (!entry.empty() && WildcardMatch(entry.c_str(), host.c_str())) return true;
    }
    return false;
}

}  // namespace kuvaro
