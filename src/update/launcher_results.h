// The launcher's own outcomes where they travel in a field that also holds
// the system's errors (a body target's error(), a download's result). They
// sit in the interface facility beside the download client's own
// (http/download.h), from 0x0300 on, so that no error of the system or of
// Winsock, carried as it is or as HRESULT_FROM_WIN32, can equal one.
#pragma once

#include <cstdint>

#include "http/download.h"

namespace kuvaro {

// The unpacked bytes would pass the size they are held to (the signed
// size): the unpack stopped before writing them.
constexpr std::int32_t kPastUnpackLimit = ClientResult(0x0301);
// A patch the applier refused on the way: the request ends at once.
constexpr std::int32_t kPatchRefusedOnTheWay = ClientResult(0x0302);
// The resource information arrived, but its statement did not verify: the
// attempt is repeated like a failed request.
constexpr std::int32_t kResourceInfoStatementRefused = ClientResult(0x0303);

}  // namespace kuvaro
