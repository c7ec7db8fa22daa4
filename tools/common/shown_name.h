// Names read from a web root, made fit for the operator's terminal. Whoever
// can write the web root chooses its file names: an escape sequence among
// them would act on the terminal, and a line end would forge a line of the
// tool's own output. Their bytes are escaped as the launcher's log escapes
// wire text (diag/wire_text.h), so one rule reads both.
#pragma once

#include <filesystem>
#include <string>

namespace kuvaro::tools {

// `name` with every control byte and the backslash as "\xHH".
std::string ShownName(const std::string& name);

// `path`, found below `webRoot`, as the operator knows it: the web root as
// they gave it, then each name below it escaped by ShownName and the
// separators as they are (a Windows path's separator is a backslash). A
// path that is not below `webRoot` has every name escaped.
std::string ShownPath(const std::filesystem::path& webRoot, const std::filesystem::path& path);

}  // namespace kuvaro::tools
