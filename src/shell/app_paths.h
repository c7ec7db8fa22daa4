// Joining the application folder's paths in fixed 260-byte buffers. Pure
// byte rules, no I/O: the system code page comes in as a lead-byte test.
#pragma once

#include <cstddef>

#include "layout/published_layout.h"

namespace kuvaro {

constexpr std::size_t kPathBufferBytes = 260;  // MAX_PATH, the zero included

constexpr const char* kAppFolderChain[] = {"Q-ORB", "kuvaro", "app"};

using LeadBytePredicate = bool (*)(unsigned char byte);

// Whether the last character of `path` is a backslash or a slash, read in
// the code page of `isLeadByte`: the second byte of a double-byte character
// never counts, whatever its value.
bool EndsWithSeparator(const char* path, LeadBytePredicate isLeadByte);

// Appends `name` to the zero-terminated `path` (a kPathBufferBytes buffer),
// with a backslash between them unless the path is empty or already ends
// with a separator. When the result and its zero would not fit, returns
// false and leaves `path` as it was: a path is never cut short.
bool AppendPathPart(char* path, const char* name, LeadBytePredicate isLeadByte);

// `folder` joined with `name` into `out` (a kPathBufferBytes buffer) in the
// same way; false, with `out` emptied, when it does not fit.
bool JoinPath(char* out, const char* folder, const char* name, LeadBytePredicate isLeadByte);

}  // namespace kuvaro
