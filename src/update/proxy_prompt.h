// The system's own credential prompt for a proxy that nothing else signed in
// to: the window title's caption, a line that names the proxy, and the
// system's "remember" box, which saves what was typed in the Credential
// Manager for the proxy's "host:port". Runs on the update worker thread,
// owned by the launcher's window as its boxes are.
#pragma once

#include <windows.h>

#include "http/proxy_discovery.h"

namespace kuvaro {

// The prompt's line for `proxy` ("host:port"), as the refusal's box says it.
std::wstring SignInPromptText(const std::string& proxy);

class SystemSignInPrompt final : public SignInPrompt {
public:
    explicit SystemSignInPrompt(HWND window) : window_(window) {}
    // False when the player cancels, or when the prompt's library or the
    // Credential Manager cannot be had.
    bool Ask(const Hop& proxy, std::wstring& user, std::wstring& password) override;

private:
    HWND window_;
};

}  // namespace kuvaro
