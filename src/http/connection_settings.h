// The records Windows keeps its proxy settings in, read only far enough to
// tell whether they name any way but straight to the server. WinHTTP reads
// them in full, but loading it costs every start; a record that names none
// spares that. Pure byte handling, no Windows call.
#pragma once

#include <string>

namespace kuvaro {

// Whether the record (the Internet settings' DefaultConnectionSettings, or
// WinHTTP's machine-wide WinHttpSettings: a version word, a counter and the
// flags, then the texts) names neither a fixed proxy, nor a setup script,
// nor automatic detection. False for bytes too short to be such a record,
// which WinHTTP is then left to judge.
bool RecordNamesNoProxy(const std::string& record);

// Whether an Internet settings' ProxyEnable value (a DWORD) leaves its
// proxy off.
bool ProxyEnableIsOff(const std::string& value);

}  // namespace kuvaro
