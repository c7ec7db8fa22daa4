// Telling the service's web server that starting the client failed.
#pragma once

#include <cstdint>

namespace kuvaro {

struct RequestContext;

// GET http://<service host>/1/report/err.cgi?<name>-err=<code, signed decimal>,
// the ways and the sign-in of `context` when given (never its
// cancellation: the report is sent also after the window has gone).
// Fire and forget: the answer is read and dropped, every failure swallowed.
void ReportError(const char* name, std::int32_t code, const RequestContext* context = nullptr);

}  // namespace kuvaro
