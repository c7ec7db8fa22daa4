// Windows' security packages (SSPI: Schannel, NTLM, Negotiate), taken from
// secur32.dll in the system folder when the first TLS exchange or proxy
// sign-in needs them rather than imported: a plain start never loads them.
// Callable from any thread; the library stays loaded until the process ends.
#pragma once

#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

namespace kuvaro {

// SSPI's own table, loaded once. Null when the library is missing or its
// table lacks a call every package's user makes (credentials and contexts
// made and freed, buffers freed); the callers check the others they need.
const SecurityFunctionTableW* SecurityPackages();

}  // namespace kuvaro

#endif
