// Reading one registry value, through advapi32.dll's calls taken when first
// needed rather than imported (the launcher imports no advapi32; the library
// is in the process already through shell32). Callable from any thread.
#pragma once

#include <string>

#include <windows.h>

namespace kuvaro {

enum class RegistryRead {
    kFound,    // the value's bytes are in `bytes`
    kMissing,  // the key or the value does not exist
    kFailed,   // anything else: the library, access, a value that kept growing
};

// The bytes of value `name` of `root`\`key`, in the process's own view of
// the registry.
RegistryRead ReadRegistryValue(HKEY root, const wchar_t* key, const wchar_t* name, std::string& bytes);

}  // namespace kuvaro
