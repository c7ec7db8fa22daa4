#include "http/proxy_authorization.h"

#include "http/proxy_challenge.h"

namespace kuvaro {

ProxyAuthorization::ProxyAuthorization(ProxySignIn& signIn, const Hop& hop, const std::string& refusal)
    : signIn_(signIn), hop_(hop), refusal_(refusal), scheme_(OfferedConnectionScheme(refusal)) {}

bool ProxyAuthorization::OffersAny() const { return !scheme_.empty() || OffersScheme(refusal_, "Basic"); }

bool ProxyAuthorization::Start(SignInWay way, std::string& fields) {
    started_ = true;
    std::string token;
    if (!signIn_.StartChallenge(hop_, scheme_, way) || !signIn_.NextToken(std::string(), token, more_)) {
        End();
        return false;
    }
    fields = FieldsFor(token);
    return true;
}

bool ProxyAuthorization::Challenge(const std::string& answer, std::string& challenge) const {
    return more_ && ChallengeToken(answer, scheme_, challenge);
}

bool ProxyAuthorization::Answer(const std::string& challenge, std::string& fields) {
    std::string token;
    if (!signIn_.NextToken(challenge, token, more_)) return false;
    fields = FieldsFor(token);
    return true;
}

void ProxyAuthorization::End() {
    if (!started_) return;
    started_ = false;
    signIn_.EndChallenge();
}

bool ProxyAuthorization::BasicFields(std::string& fields) {
    std::string credentials;
    if (!OffersScheme(refusal_, "Basic") || !signIn_.BasicCredentials(hop_, credentials)) return false;
    fields = "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
    credentials.assign(credentials.size(), '\0');
    return true;
}

std::string ProxyAuthorization::FieldsFor(const std::string& token) const {
    // Only a leg that expects a challenge back asks the proxy to keep the
    // connection: the last one's answer is read as any other.
    return (more_ ? "Proxy-Connection: Keep-Alive\r\n" : "") + std::string("Proxy-Authorization: ") + scheme_ + " " +
           Base64(token) + "\r\n";
}

}  // namespace kuvaro
