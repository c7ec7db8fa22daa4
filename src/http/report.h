// Telling the service's web server that starting the client failed.
#pragma once

#include <cstdint>

namespace kuvaro {

// GET http://<service host>/1/report/err.cgi?<name>-err=<code, signed decimal>.
// Fire and forget: the answer is read and dropped, every failure swallowed.
void ReportError(const char* name, std::int32_t code);

}  // namespace kuvaro
