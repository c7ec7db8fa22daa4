// The owner of a POSIX file descriptor, for the tools' native build.
#pragma once

#include <unistd.h>

#include "platform/unique_handle.h"

namespace kuvaro::tools {

struct FdTraits {
    using Handle = int;
    static Handle None() noexcept { return -1; }
    static void Close(Handle fd) noexcept { ::close(fd); }
};
using UniqueFd = UniqueResource<FdTraits>;

}  // namespace kuvaro::tools
