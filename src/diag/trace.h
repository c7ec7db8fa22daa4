// The debug trace: printf-style, one UDP datagram per call to 127.0.0.1:514
// (the formatted text cut at 1023 bytes, then a zero byte). Never fails in a
// way the caller sees; always returns 0. Callable from any thread.
#pragma once

namespace kuvaro {

int Trace(const char* format, ...);

}  // namespace kuvaro
