// Where the launcher looks for libraries it loads by name.
#pragma once

namespace kuvaro {

// Takes the current folder (and the search path) out of the library search
// for the rest of the process, leaving the launcher's own folder and the
// system folders. Call once at start-up, before any load by name.
void RemoveCurrentFolderFromDllSearch();

// Whether the system can load the graphics library "gdiplus.dll"; it is
// unloaded again at once.
bool GraphicsLibraryLoads();

}  // namespace kuvaro
