#include "platform/registry_value.h"

#include "platform/system_library.h"
#include "platform/unique_handle.h"

namespace kuvaro {
namespace {

struct RegistryFunctions {
    decltype(&::RegOpenKeyExW) openKey;
    decltype(&::RegQueryValueExW) queryValue;
    decltype(&::RegCloseKey) closeKey;
};

const RegistryFunctions* Load() {
    HMODULE library = LoadSystemLibrary(L"advapi32.dll");
    if (library == nullptr) return nullptr;
    static RegistryFunctions functions;
    const bool complete = TakeFunction(library, "RegOpenKeyExW", functions.openKey) &&
                          TakeFunction(library, "RegQueryValueExW", functions.queryValue) &&
                          TakeFunction(library, "RegCloseKey", functions.closeKey);
    return complete ? &functions : nullptr;
}

const RegistryFunctions* Registry() {
    static const RegistryFunctions* const functions = Load();
    return functions;
}

struct RegistryKeyTraits {
    using Handle = HKEY;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle key) noexcept { Registry()->closeKey(key); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

RegistryRead Missing(LONG code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? RegistryRead::kMissing
                                                                         : RegistryRead::kFailed;
}

}  // namespace

RegistryRead ReadRegistryValue(HKEY root, const wchar_t* key, const wchar_t* name, std::string& bytes) {
    const RegistryFunctions* registry = Registry();
    if (!registry) return RegistryRead::kFailed;
    HKEY opened = nullptr;
    const LONG openCode = registry->openKey(root, key, 0, KEY_QUERY_VALUE, &opened);
    if (openCode != ERROR_SUCCESS) return Missing(openCode);
    UniqueRegistryKey owner(opened);
    // A value may change between the size and the read; a few tries settle it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD size = 0;
        LONG code = registry->queryValue(opened, name, nullptr, nullptr, nullptr, &size);
        if (code != ERROR_SUCCESS) return Missing(code);
        bytes.assign(size, '\0');
        code = registry->queryValue(opened, name, nullptr, nullptr,
                                    size ? reinterpret_cast<BYTE*>(&bytes[0]) : nullptr, &size);
        if (code == ERROR_SUCCESS) {
            bytes.resize(size);
            return RegistryRead::kFound;
        }
        if (code != ERROR_MORE_DATA) return Missing(code);
    }
    return RegistryRead::kFailed;
}

}  // namespace kuvaro
