#include "http/proxy_discovery.h"

#include <algorithm>
#include <cwchar>

#include "diag/trace.h"
#include "diag/wire_text.h"
#include "http/connection_settings.h"
#include "http/proxy_list.h"
#include "http/proxy_sign_in_sspi.h"
#include "http/request.h"
#include "platform/credential_library.h"
#include "platform/registry_value.h"

namespace kuvaro {
namespace {

// WinHTTP's strings come from the global heap, and go back to it.
struct GlobalTextTraits {
    using Handle = LPWSTR;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle text) noexcept { ::GlobalFree(text); }
};
using UniqueGlobalText = UniqueResource<GlobalTextTraits>;

// Proxy settings are ASCII host names, ports and punctuation.
std::string Narrow(const wchar_t* text) {
    std::string narrow;
    if (!text) return narrow;
    for (; *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string WaysText(const Route& route) {
    std::string text;
    for (const Hop& hop : route) {
        if (!text.empty()) text += ", ";
        text += hop.direct() ? "direct" : hop.proxyHost + ":" + std::to_string(hop.proxyPort);
    }
    return text;
}

// A fixed proxy list as it applies to `url`, or nothing.
Route FixedRoute(const std::string& proxy, const std::string& bypass, const UrlParts& url) {
    if (proxy.empty()) return Route();
    if (BypassesProxy(bypass, url)) return Route{Hop()};
    return ParseProxyList(proxy, url);
}

const wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// Whether the registry itself says that Windows names no proxy: then
// WinHTTP would answer "straight to the server" too, and need not be
// loaded. Anything not plainly "no proxy" (a value missing where Windows
// might take a default, one that cannot be read) is left to WinHTTP.
bool RegistryNamesNoProxy() {
    std::string value;
    if (ReadRegistryValue(HKEY_CURRENT_USER, kConnections, L"DefaultConnectionSettings", value) !=
            RegistryRead::kFound ||
        !RecordNamesNoProxy(value))
        return false;
    const RegistryRead enable = ReadRegistryValue(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", value);
    if (enable == RegistryRead::kFailed || (enable == RegistryRead::kFound && !ProxyEnableIsOff(value))) return false;
    if (ReadRegistryValue(HKEY_CURRENT_USER, kInternetSettings, L"AutoConfigURL", value) != RegistryRead::kMissing)
        return false;
    const RegistryRead machine = ReadRegistryValue(HKEY_LOCAL_MACHINE, kConnections, L"WinHttpSettings", value);
    return machine == RegistryRead::kMissing || (machine == RegistryRead::kFound && RecordNamesNoProxy(value));
}

}  // namespace

void PlayerRoutes::ReadSettings() {
    read_ = true;
    if (RegistryNamesNoProxy()) return;
    const WinHttpFunctions* winHttp = WinHttp();
    if (!winHttp) return;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user = {};
    if (winHttp->getIEProxyConfigForCurrentUser(&user)) {
        UniqueGlobalText script(user.lpszAutoConfigUrl), proxy(user.lpszProxy), bypass(user.lpszProxyBypass);
        if (script) scriptUrl_ = script.get();
        autoDetect_ = user.fAutoDetect != FALSE;
        userProxy_ = Narrow(proxy.get());
        userBypass_ = Narrow(bypass.get());
    }
    WINHTTP_PROXY_INFO machine = {};
    if (winHttp->getDefaultProxyConfiguration(&machine)) {
        UniqueGlobalText proxy(machine.lpszProxy), bypass(machine.lpszProxyBypass);
        if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
            machineProxy_ = Narrow(proxy.get());
            machineBypass_ = Narrow(bypass.get());
        }
    }
}

namespace {

// One question to WinHTTP's script machinery, shared by the asking thread
// and the thread that asks: whichever lets go last frees it, so an answer
// that comes after the asker has stopped waiting goes nowhere.
struct ScriptQuestion {
    std::wstring address;
    std::wstring scriptUrl;  // empty: automatic detection
    BOOL answered = FALSE;
    DWORD error = 0;
    WINHTTP_PROXY_INFO info = {};
    LONG holders = 2;
};

void LetGo(ScriptQuestion* question) {
    if (::InterlockedDecrement(&question->holders) != 0) return;
    UniqueGlobalText proxy(question->info.lpszProxy), bypass(question->info.lpszProxyBypass);
    delete question;
}

DWORD WINAPI AskOnItsOwn(void* parameter) {
    ScriptQuestion* question = static_cast<ScriptQuestion*>(parameter);
    const WinHttpFunctions* winHttp = WinHttp();
    UniqueWinHttpSession session(
        winHttp->open(L"Kuvaro", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session) {
        winHttp->setTimeouts(session.get(), kDiscoveryStepLimitMs, kDiscoveryStepLimitMs, kDiscoveryStepLimitMs,
                             kDiscoveryStepLimitMs);
        WINHTTP_AUTOPROXY_OPTIONS options = {};
        if (question->scriptUrl.empty()) {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = question->scriptUrl.c_str();
        }
        // A script served by a server that asks for a sign-in gets the
        // player's own logon, as Windows gives it.
        options.fAutoLogonIfChallenged = TRUE;
        question->answered = winHttp->getProxyForUrl(session.get(), question->address.c_str(), &options,
                                                     &question->info);
        question->error = question->answered ? 0 : ::GetLastError();
    } else {
        question->error = ::GetLastError();
    }
    LetGo(question);
    return 0;
}

}  // namespace

bool PlayerRoutes::AskScript(const UrlParts& url, bool autoDetect, Route& route, std::string& answer) {
    ScriptQuestion* question = new ScriptQuestion;
    question->address = Wide(AbsoluteTarget(url));
    if (!autoDetect) question->scriptUrl = scriptUrl_;
    UniqueThread thread(::CreateThread(nullptr, 0, AskOnItsOwn, question, 0, nullptr));
    if (!thread) {
        // The thread's part of the question will never be let go of.
        delete question;
        return false;
    }
    const bool done = ::WaitForSingleObject(thread.get(), kDiscoveryLimitMs) == WAIT_OBJECT_0;
    if (!done) {
        if (!autoDetect)
            Trace("proxy setup script %s: no answer within %lu ms", LoggedUrl(Narrow(scriptUrl_.c_str())).c_str(),
                  static_cast<unsigned long>(kDiscoveryLimitMs));
        LetGo(question);
        return false;
    }
    // The thread has ended: the question is this thread's alone now.
    const BOOL answered = question->answered;
    const DWORD code = question->error;
    UniqueGlobalText proxy(question->info.lpszProxy), bypass(question->info.lpszProxyBypass);
    const DWORD accessType = question->info.dwAccessType;
    question->info = WINHTTP_PROXY_INFO();
    LetGo(question);
    if (!answered) {
        // Detection finds nothing on most networks, which is worth no line;
        // a script the player set up that cannot be run is.
        if (!autoDetect)
            Trace("proxy setup script %s failed: error=%lu", LoggedUrl(Narrow(scriptUrl_.c_str())).c_str(),
                  static_cast<unsigned long>(code));
        return false;
    }
    if (accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy) {
        answer = "DIRECT";
        route = Route{Hop()};
        return true;
    }
    answer = Narrow(proxy.get());
    route = BypassesProxy(Narrow(bypass.get()), url) ? Route{Hop()} : ParseProxyList(answer, url);
    if (route.empty()) route.push_back(Hop());
    return true;
}

void PlayerRoutes::LogOnce(Found found, const Route& route, const std::string& answer) {
    // One line per run is enough to tell support which way it went; a
    // Windows that names no proxy at all leaves the log as it always was.
    if (logged_ || found == Found::kNothing) return;
    logged_ = true;
    const std::string ways = WaysText(route);
    // A setup script's answer is the network's text, not the player's.
    const std::string logged = LoggedWireText(answer);
    switch (found) {
    case Found::kScript:
        Trace("route: %s, by the proxy setup script %s (it answered \"%s\")", ways.c_str(),
              LoggedUrl(Narrow(scriptUrl_.c_str())).c_str(), logged.c_str());
        break;
    case Found::kAutoDetect:
        Trace("route: %s, by automatic proxy detection (it answered \"%s\")", ways.c_str(), logged.c_str());
        break;
    case Found::kUserProxy:
        Trace("route: %s, by the proxy of the Internet settings", ways.c_str());
        break;
    case Found::kMachineProxy:
        Trace("route: %s, by the machine's WinHTTP proxy setting", ways.c_str());
        break;
    case Found::kNothing:
        break;
    }
}

Route PlayerRoutes::RouteFor(const UrlParts& url) {
    if (!read_) ReadSettings();
    Route route;
    std::string answer;
    if (!scriptUrl_.empty() && AskScript(url, false, route, answer)) {
        LogOnce(Found::kScript, route, answer);
        return route;
    }
    if (autoDetect_) {
        if (AskScript(url, true, route, answer)) {
            LogOnce(Found::kAutoDetect, route, answer);
            return route;
        }
        // Most networks have nothing to detect; asking again for every
        // address would only cost each request the same wait.
        autoDetect_ = false;
    }
    route = FixedRoute(userProxy_, userBypass_, url);
    if (!route.empty()) {
        LogOnce(Found::kUserProxy, route, answer);
        return route;
    }
    route = FixedRoute(machineProxy_, machineBypass_, url);
    if (!route.empty()) {
        LogOnce(Found::kMachineProxy, route, answer);
        return route;
    }
    return Route();
}

namespace {

// UTF-8, as browsers send Basic credentials (RFC 7617, 2.1).
std::string Utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// The Credential Manager's own buffer, given back to it.
struct CredentialTraits {
    using Handle = PCREDENTIALW;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle credential) noexcept { Credentials()->free(credential); }
};
using UniqueCredential = UniqueResource<CredentialTraits>;

}  // namespace

bool ReadSavedSignIn(const Hop& proxy, std::wstring& user, std::wstring& password) {
    const CredentialFunctions* functions = Credentials();
    if (!functions) return false;
    for (const std::string& target : {proxy.proxyHost + ":" + std::to_string(proxy.proxyPort), proxy.proxyHost}) {
        PCREDENTIALW found = nullptr;
        if (!functions->read(Wide(target).c_str(), CRED_TYPE_GENERIC, 0, &found)) continue;
        UniqueCredential credential(found);
        if (!found->UserName) continue;
        // The Credential Manager keeps what the player typed as UTF-16.
        user = found->UserName;
        password.assign(reinterpret_cast<const wchar_t*>(found->CredentialBlob),
                        found->CredentialBlobSize / sizeof(wchar_t));
        ::SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
        return true;
    }
    return false;
}

namespace {

// A password held for a moment, wiped before its memory is let go.
void Wipe(std::wstring& text) {
    if (!text.empty()) ::SecureZeroMemory(&text[0], text.size() * sizeof(wchar_t));
}

}  // namespace

SavedProxySignIn::SavedProxySignIn(SignInPrompt* prompt) : prompt_(prompt) {}

SavedProxySignIn::~SavedProxySignIn() { Wipe(typedPassword_); }

bool SavedProxySignIn::SignInFor(const Hop& proxy, std::wstring& user, std::wstring& password) {
    if (!typedUser_.empty() && typedFor_.proxyHost == proxy.proxyHost && typedFor_.proxyPort == proxy.proxyPort) {
        user = typedUser_;
        password = typedPassword_;
        return true;
    }
    return ReadSavedSignIn(proxy, user, password);
}

bool SavedProxySignIn::Prompt(const Hop& proxy) {
    // A player who cancelled is not asked again on every retry; the box
    // that names the proxy says the rest.
    const std::string where = proxy.proxyHost + ":" + std::to_string(proxy.proxyPort);
    if (!prompt_ || std::find(prompted_.begin(), prompted_.end(), where) != prompted_.end()) return false;
    prompted_.push_back(where);
    std::wstring user, password;
    if (!prompt_->Ask(proxy, user, password) || user.empty()) {
        Wipe(password);
        return false;
    }
    Wipe(typedPassword_);
    typedFor_ = proxy;
    typedUser_ = user;
    typedPassword_ = password;
    Wipe(password);
    return true;
}

bool SavedProxySignIn::BasicCredentials(const Hop& proxy, std::string& userAndPassword) {
    std::wstring user, password;
    if (!SignInFor(proxy, user, password)) return false;
    userAndPassword = Utf8(user.c_str(), user.size()) + ":" + Utf8(password.c_str(), password.size());
    Wipe(password);
    return true;
}

bool SavedProxySignIn::StartChallenge(const Hop& proxy, const std::string& scheme, SignInWay way) {
    challenge_.reset(new SspiSignIn);
    if (way == SignInWay::kOwnLogon) return challenge_->Start(scheme, proxy.proxyHost, nullptr, nullptr);
    std::wstring user, password;
    if (!SignInFor(proxy, user, password)) return false;
    // The package keeps its own copy for the legs to come.
    const bool started = challenge_->Start(scheme, proxy.proxyHost, &user, &password);
    Wipe(password);
    return started;
}

bool SavedProxySignIn::NextToken(const std::string& challenge, std::string& token, bool& more) {
    return challenge_ && challenge_->Next(challenge, token, more);
}

void SavedProxySignIn::EndChallenge() { challenge_.reset(); }

}  // namespace kuvaro
