// What a proxy's 407 says to a sign-in that takes more than one leg on one
// connection (NTLM, Negotiate): the scheme it offers, its challenge token,
// and whether the connection may carry the next leg. Pure text handling.
#pragma once

#include <cstdint>
#include <string>

namespace kuvaro {

// A refusal's body longer than this is not read through for another leg:
// a proxy's 407 page is a few hundred bytes.
constexpr std::uint64_t kMaxChallengeBodyBytes = 64 * 1024;

// The legs of one sign-in, the first included; NTLM needs two, Negotiate
// with Kerberos one or two. A proxy that keeps answering with challenges
// is given up on.
constexpr int kMaxChallengeLegs = 4;

// "Negotiate" when a Proxy-Authenticate line of `head` offers it, else
// "NTLM" when one offers that, else empty. Scheme names match in any letter
// case, and only as a whole word.
std::string OfferedConnectionScheme(const std::string& head);

// Whether a Proxy-Authenticate line of `head` offers `scheme` (as above).
bool OffersScheme(const std::string& head, const char* scheme);

// The decoded token of the first Proxy-Authenticate line for `scheme` that
// carries one; false when none does or its base64 is broken.
bool ChallengeToken(const std::string& head, const std::string& scheme, std::string& token);

// Whether the connection that brought the 407 `head` takes the next leg:
// the body's length is named (to `bodyLength`, at most
// kMaxChallengeBodyBytes), and neither Connection nor Proxy-Connection says
// "close". An HTTP/1.0 answer must say "keep-alive" in one of them.
bool KeepsConnection(const std::string& head, std::uint64_t& bodyLength);

// RFC 4648 base64 with padding, decoded; false for anything else.
bool Base64Decode(const std::string& text, std::string& bytes);

}  // namespace kuvaro
