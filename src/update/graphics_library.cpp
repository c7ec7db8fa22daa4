/*
 * Probes for the graphics library by a real load, so one with a missing dependency also counts as
 * absent.
 */
#include "update/graphics_library.h"

#include <windows.h>

#include "layout/published_layout.h"

namespace kuvaro {

bool GraphicsLibraryLoads() {
    HMODULE library = ::LoadLibraryW(WideName(kGraphicsLibraryFileName).c_str());
    if (!library) return false;
    ::FreeLibrary(library);
    return true;
}

}  // namespace kuvaro
