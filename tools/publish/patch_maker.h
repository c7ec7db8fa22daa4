// Making a binary patch (the form is in integrity/binary_patch.h): matches
// of the new file in the old one, kept with their byte-wise differences, so
// that code a rebuild moved by a few addresses costs little more than its
// changed addresses.
#pragma once

#include <string>
#include <vector>

#include "publish/address_labels.h"

namespace kuvaro::publish {

// Both files whole in memory; the old one's suffix array takes four bytes
// per byte of it. Beyond this, no patch is made.
constexpr std::size_t kMaxPatchedFileBytes = std::size_t{256} << 20;

// Which forms the maker may choose from: the smallest of all (for a pair
// of x86-64 programs, also with their address fields relabelled: KVPATCH4),
// the zero-run form where it is smaller but no labels (KVPATCH3 at most),
// or only the plain one (a KVPATCH2 patch); the last two as a bench
// compares them.
enum class PatchForms { kSmaller, kNoAddressLabels, kPlainOnly };

// The stretches of `result` that the differ aligns with `old`, as the
// address-aware step takes them to match targets; false without memory.
bool AlignFiles(const std::string& old, const std::string& result, std::vector<Alignment>& alignments);

// The patch that turns `old` into `result`, into `patch`. Returns "" or what
// went wrong (a file too large, no memory, zlib).
std::string MakeBinaryPatch(const std::string& old, const std::string& result, std::string& patch,
                            PatchForms forms = PatchForms::kSmaller);

}  // namespace kuvaro::publish
