// Making a binary patch (the form is in integrity/binary_patch.h): matches
// of the new file in the old one, kept with their byte-wise differences, so
// that code a rebuild moved by a few addresses costs little more than its
// changed addresses.
#pragma once

#include <string>

namespace kuvaro::publish {

// Both files whole in memory; the old one's suffix array takes four bytes
// per byte of it. Beyond this, no patch is made.
constexpr std::size_t kMaxPatchedFileBytes = std::size_t{256} << 20;

// Which frame forms the maker may choose from: the zero-run form where it
// is smaller, or only the plain one (a KVPATCH2 patch, as a bench compares).
enum class PatchForms { kSmaller, kPlainOnly };

// The patch that turns `old` into `result`, into `patch`. Returns "" or what
// went wrong (a file too large, no memory, zlib).
std::string MakeBinaryPatch(const std::string& old, const std::string& result, std::string& patch,
                            PatchForms forms = PatchForms::kSmaller);

}  // namespace kuvaro::publish
