// The command line of kuvaro-publish as its functions take it.
#pragma once

#include <string>
#include <vector>

namespace kuvaro::cli {

// The arguments after the program name. Natively they are argv as given.
// Under Windows they come from the wide command line: the value of
// --message in UTF-8, so that every character typed reaches the conversion
// to Shift_JIS even where the system code page lacks it (where argv would
// hold "?" in its place), and every other argument in the system code page,
// as argv holds it. `argv` is the fallback when the wide command line cannot
// be split.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace kuvaro::cli
