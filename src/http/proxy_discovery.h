// Which way the launcher's requests go, as Windows programs decide it: the
// player's own Internet settings (a proxy setup script, automatic
// detection, a fixed proxy with its bypass list), then WinHTTP's
// machine-wide setting, then straight to the server. WinHTTP is asked, never
// used to fetch anything. Runs on the update worker thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/fetch_core.h"
#include "platform/winhttp_library.h"
#include "platform/unique_handle.h"

namespace kuvaro {

class SspiSignIn;

// A script's and auto-detection's own fetch may take no longer than this
// per step (look-up, connect, send, receive), and one question to them no
// longer than the whole limit, after which the answer is not waited for:
// a start must never hang on a proxy setting that leads nowhere.
constexpr int kDiscoveryStepLimitMs = 2000;
constexpr DWORD kDiscoveryLimitMs = 3000;

struct WinHttpSessionTraits {
    using Handle = HINTERNET;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle session) noexcept { WinHttp()->closeHandle(session); }
};
using UniqueWinHttpSession = UniqueResource<WinHttpSessionTraits>;

class PlayerRoutes final : public RouteChooser {
public:
    // The settings are read at the first address asked for, once; a script
    // is asked again for every address (WinHTTP keeps the script itself),
    // and automatic detection that failed once is not tried again.
    Route RouteFor(const UrlParts& url) override;

private:
    enum class Found { kNothing, kScript, kAutoDetect, kUserProxy, kMachineProxy };
    void ReadSettings();
    // The script's answer for `url`; false when it could not be had.
    bool AskScript(const UrlParts& url, bool autoDetect, Route& route, std::string& answer);
    void LogOnce(Found found, const Route& route, const std::string& answer);

    bool read_ = false;
    bool logged_ = false;
    std::wstring scriptUrl_;
    bool autoDetect_ = false;
    std::string userProxy_, userBypass_;
    std::string machineProxy_, machineBypass_;
};

// The generic credential the player saved in the Credential Manager for
// `proxy`, under its "host:port" or its host alone: the user name and the
// password. False when there is none. The caller wipes the password.
bool ReadSavedSignIn(const Hop& proxy, std::wstring& user, std::wstring& password);

// Asks the player for a proxy's sign-in, as the system's credential prompt
// does. Runs on the update worker thread.
class SignInPrompt {
public:
    // True with what the player typed; false when the prompt was cancelled
    // or could not be shown. A sign-in the player asked to remember has
    // been saved for the proxy (ReadSavedSignIn finds it).
    virtual bool Ask(const Hop& proxy, std::wstring& user, std::wstring& password) = 0;

protected:
    ~SignInPrompt() = default;
};

// The sign-in a proxy that asks gets: for Negotiate and NTLM, the player's
// own Windows logon, then the credential saved for it (ReadSavedSignIn);
// for Basic, that credential; then, with `prompt`, what the player types,
// which takes the saved credential's place for the run. Nothing of it is
// traced, logged or kept beyond the run.
class SavedProxySignIn final : public ProxySignIn {
public:
    explicit SavedProxySignIn(SignInPrompt* prompt = nullptr);
    ~SavedProxySignIn();
    bool BasicCredentials(const Hop& proxy, std::string& userAndPassword) override;
    bool StartChallenge(const Hop& proxy, const std::string& scheme, SignInWay way) override;
    bool NextToken(const std::string& challenge, std::string& token, bool& more) override;
    void EndChallenge() override;
    bool Prompt(const Hop& proxy) override;

private:
    // What was typed for `proxy` this run, else what is saved for it.
    bool SignInFor(const Hop& proxy, std::wstring& user, std::wstring& password);

    std::unique_ptr<SspiSignIn> challenge_;
    SignInPrompt* prompt_;
    std::vector<std::string> prompted_;  // "host:port" of each proxy asked about
    Hop typedFor_;
    std::wstring typedUser_, typedPassword_;
};

}  // namespace kuvaro
