// The debug trace: printf-style, one line per call, each line one UDP
// datagram to 127.0.0.1:514. Trace ends the line itself (CR LF after the
// formatted text), so a format never ends in one; the line is cut at 1023
// bytes, its line end first, then a zero byte follows. A format that gives no
// text sends nothing. Never fails in a way the caller sees; always returns 0.
// Callable from any thread.
#pragma once

// The format is the Windows C library's (_vsnprintf), and the compiler
// checks every call's arguments against it where it can.
#if defined(__MINGW32__)
#define KUVARO_TRACE_FORMAT __attribute__((format(ms_printf, 1, 2)))
#elif defined(__GNUC__)
#define KUVARO_TRACE_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define KUVARO_TRACE_FORMAT
#endif

namespace kuvaro {

int Trace(const char* format, ...) KUVARO_TRACE_FORMAT;

}  // namespace kuvaro
