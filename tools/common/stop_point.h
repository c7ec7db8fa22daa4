// Places where a test may have the tool end at once, as a power cut or a
// kill -9 would end it: with KUVARO_PUBLISH_STOP_AT set to a point's name,
// the process ends there without unwinding, closing nothing on its own.
// Without the variable the points do nothing.
#pragma once

#include <string>

namespace kuvaro::tools {

// Ends the process (exit status kStoppedAtPoint) when the variable names
// `point`; otherwise returns.
void StopPoint(const std::string& point);

constexpr int kStoppedAtPoint = 86;

}  // namespace kuvaro::tools
