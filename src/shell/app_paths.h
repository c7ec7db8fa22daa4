// Joining the application folder's paths in fixed buffers of MAX_PATH wide
// characters. Pure rules, no I/O. Wide characters hold every folder name a
// player's profile may have, whatever the system code page.
#pragma once

#include <cstddef>

#include "layout/published_layout.h"

namespace kuvaro {

constexpr std::size_t kPathBufferChars = 260;  // MAX_PATH, the zero included

constexpr const wchar_t* kAppFolderChain[] = {L"Q-ORB", L"kuvaro", L"app"};

// Whether the last character of `path` is a backslash or a slash.
bool EndsWithSeparator(const wchar_t* path);

// Appends `name` to the zero-terminated `path` (a kPathBufferChars buffer),
// with a backslash between them unless the path is empty or already ends
// with a separator. When the result and its zero would not fit, returns
// false and leaves `path` as it was: a path is never cut short.
bool AppendPathPart(wchar_t* path, const wchar_t* name);

// `folder` joined with `name` into `out` (a kPathBufferChars buffer) in the
// same way; false, with `out` emptied, when it does not fit.
bool JoinPath(wchar_t* out, const wchar_t* folder, const wchar_t* name);

}  // namespace kuvaro
