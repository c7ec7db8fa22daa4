// A proxy sign-in by one of Windows' connection-bound security packages
// (Negotiate, NTLM), leg by leg: as the player's own logon, or as a user
// name and password given for it. Runs on the update worker thread.
#pragma once

#include <string>

#include "platform/unique_sspi.h"

namespace kuvaro {

class SspiSignIn {
public:
    // Credentials of the package `scheme` ("Negotiate" or "NTLM") for the proxy
    // `host`: the logged-on user's when `user` is null, else `user`
    // ("DOMAIN\\name" or a name alone) with `password`. False when the
    // package or its credentials cannot be had; the reason is traced,
    // never the password.
    bool Start(const std::string& scheme, const std::string& host, const std::wstring* user,
               const std::wstring* password);
    // The next token for `challenge` (empty for the first leg); `more` as
    // ProxySignIn::NextToken says it. False when the package refuses.
    bool Next(const std::string& challenge, std::string& token, bool& more);

private:
    UniqueCredentials credentials_;
    UniqueSecurityContext context_;
    std::wstring target_;
};

}  // namespace kuvaro
