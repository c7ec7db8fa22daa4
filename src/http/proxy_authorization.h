// What a proxy that answered 407 is sent next: the Proxy-Authorization
// fields of each leg, from its challenge and the player's sign-in. The
// exchange that carries the fields, and the connection each goes on, are
// the fetch's (http/fetch_core.h). Pure logic over ProxySignIn.
#pragma once

#include <string>

#include "http/fetch_core.h"

namespace kuvaro {

class ProxyAuthorization {
public:
    // For the proxy `hop` that sent the 407 head `refusal`: what it first
    // offered decides every later way.
    ProxyAuthorization(ProxySignIn& signIn, const Hop& hop, const std::string& refusal);
    ProxyAuthorization(const ProxyAuthorization&) = delete;
    ProxyAuthorization& operator=(const ProxyAuthorization&) = delete;
    ~ProxyAuthorization() { End(); }

    // Whether the refusal offers a scheme an answer can be given in.
    bool OffersAny() const;
    // The connection-bound scheme offered ("Negotiate", "NTLM"), or empty.
    const std::string& scheme() const { return scheme_; }

    // Starts a connection-bound sign-in as `way`: its first leg's fields.
    // False when the way has nothing to sign in with: nothing is to be sent.
    bool Start(SignInWay way, std::string& fields);
    // The challenge a 407 `answer` to the last leg carries, when the
    // scheme expects one; false when the sign-in ends there.
    bool Challenge(const std::string& answer, std::string& challenge) const;
    // The next leg's fields for `challenge`; false when the sign-in cannot
    // go on.
    bool Answer(const std::string& challenge, std::string& fields);
    // Ends the sign-in started last, if any.
    void End();

    // The Basic field with the credentials saved for the proxy, when the
    // refusal offers Basic; false when it does not or none are saved. The
    // credentials are not kept.
    bool BasicFields(std::string& fields);

private:
    // The fields that carry `token`; a leg that expects a challenge back
    // asks the proxy to keep the connection.
    std::string FieldsFor(const std::string& token) const;

    ProxySignIn& signIn_;
    const Hop& hop_;
    const std::string& refusal_;
    std::string scheme_;
    bool more_ = false;
    bool started_ = false;
};

}  // namespace kuvaro
