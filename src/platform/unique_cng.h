// Move-only owners for the handles of Windows CNG (bcrypt.dll). An algorithm
// provider, a key and a hash object are closed by three different calls, so
// each is a type of its own even though all three are void pointers. A
// handle exists only once Cng() has loaded the library.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "platform/cng_library.h"
#include "platform/unique_handle.h"

namespace kuvaro {

struct CngAlgorithmTraits {
    using Handle = BCRYPT_ALG_HANDLE;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { Cng()->closeAlgorithmProvider(h, 0); }
};

struct CngKeyTraits {
    using Handle = BCRYPT_KEY_HANDLE;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { Cng()->destroyKey(h); }
};

struct CngHashTraits {
    using Handle = BCRYPT_HASH_HANDLE;
    static Handle None() noexcept { return nullptr; }
    static void Close(Handle h) noexcept { Cng()->destroyHash(h); }
};

using UniqueCngAlgorithm = UniqueResource<CngAlgorithmTraits>;
using UniqueCngKey = UniqueResource<CngKeyTraits>;
using UniqueCngHash = UniqueResource<CngHashTraits>;

}  // namespace kuvaro
