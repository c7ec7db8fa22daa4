// The suffix array of a byte string: where the publishing tool looks for
// the longest match of new bytes in an old program file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kuvaro::publish {

// Files of more bytes than this get no suffix array (and so no patch): the
// array's positions are 32 bits wide.
constexpr std::size_t kMaxSuffixSortBytes = std::size_t{1} << 30;

// Start positions of every suffix of `text` in lexicographic order (a
// shorter suffix before every longer one it is a prefix of). False when
// `text` is too long or the memory cannot be had.
bool SortSuffixes(const std::string& text, std::vector<std::int32_t>& order);

// The same by prefix doubling, with no library: the Windows build's sort,
// and the reference the library's is tested against.
bool SortSuffixesByDoubling(const std::string& text, std::vector<std::int32_t>& order);

}  // namespace kuvaro::publish
