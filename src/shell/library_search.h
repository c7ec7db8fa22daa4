// Where the launcher process looks for the libraries it loads by name.
#pragma once

namespace kuvaro {

// Takes the current folder (and the search path) out of the library search
// for the rest of the process, leaving the launcher's own folder and the
// system folders. Call once at start-up, before any load by name.
void RemoveCurrentFolderFromDllSearch();

}  // namespace kuvaro
