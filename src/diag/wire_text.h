// Texts that came from the wire (a header value, a URL from a Location),
// made fit for the player's log and the trace. Whoever answers in the
// server's place chooses these bytes: a line end among them would write a
// line of their own into the log, and a query string may carry a token the
// player's log has no business keeping. Pure functions over bytes.
#pragma once

#include <string>

namespace kuvaro {

// `text` with every control byte (below 0x20, and 0x7F) and the backslash
// written as "\xHH" (two lowercase hex digits), so that the result holds no
// line end and reads back unambiguously; every other byte as it is.
std::string LoggedWireText(const std::string& text);

// A URL as LoggedWireText writes it, with everything from its first '?' or
// '#' on left out (a '?' stays where a query was, to say that one was
// there) and its user information ("user:password@" before the host, RFC
// 3986, 3.2.1) left out whole: a password has no place in a log.
std::string LoggedUrl(const std::string& url);

}  // namespace kuvaro
