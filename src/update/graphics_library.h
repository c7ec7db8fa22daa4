// Whether the client's graphics library has to come from the service.
#pragma once

namespace kuvaro {

// Whether the system can load the graphics library "gdiplus.dll"; it is
// unloaded again at once. Where it loads, the system's own copy is used and
// the service's is never fetched.
bool GraphicsLibraryLoads();

}  // namespace kuvaro
