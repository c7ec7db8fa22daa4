/*
 * Builds the suffix array of a byte string, with libdivsufsort where the build has it and by
 * prefix doubling otherwise. Both ways refuse text over kMaxSuffixSortBytes, which keeps every
 * position within 32 signed bits, and both report failed allocation of the array as false.
 */
#include "publish/suffix_sort.h"

#include <algorithm>
#include <new>
#include <utility>

#if defined(KUVARO_HAVE_DIVSUFSORT)
#include <divsufsort.h>
#endif

namespace kuvaro::publish {

bool SortSuffixesByDoubling(const std::string& text, std::vector<std::int32_t>& order) {
    const std::size_t n = text.size();
    if (n > kMaxSuffixSortBytes) return false;
    try {
        order.resize(n);
        std::vector<std::int32_t> rank(n), next(n);
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = static_cast<std::int32_t>(i);
            // The cast makes bytes from 0x80 up rank above ASCII even where char is signed.
            rank[i] = static_cast<unsigned char>(text[i]);
        }
        // Sorted by their first `width` bytes, ranks equal where those agree;
        // a suffix that ends inside the width ranks below every longer one.
        for (std::size_t width = 1;; width *= 2) {
            // Joins the ranks of two neighbouring halves to compare 2 * `width` bytes. For "aba"
            // at width 1 the keys are (97,98), (98,97) and (97,-1), which gives the order 2, 0, 1.
            auto key = [&](std::int32_t i) {
                const std::size_t j = static_cast<std::size_t>(i) + width;
                return std::make_pair(rank[i], j < n ? rank[j] : -1);
            };
            std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return key(a) < key(b); });
            // Empty text has to leave before `order[0]` is touched.
            if (n == 0) return true;
            next[order[0]] = 0;
            for (std::size_t k = 1; k < n; ++k)
                next[order[k]] = next[order[k - 1]] + (key(order[k - 1]) < key(order[k]) ? 1 : 0);
            // `key` reads `rank`, so the new ranks are collected in `next` and swapped in only
            // when all are known.
            rank.swap(next);
            // A top rank of n - 1 means that no two suffixes tie, so further rounds would change
            // nothing.
            if (static_cast<std::size_t>(rank[order[n - 1]]) == n - 1 || width >= n) return true;
        }
    } catch (const std::bad_alloc&) {
        order.clear();
        return false;
    }
}

bool SortSuffixes(const std::string& text, std::vector<std::int32_t>& order) {
#if defined(KUVARO_HAVE_DIVSUFSORT)
    if (text.size() > kMaxSuffixSortBytes) return false;
    try {
        order.resize(text.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (text.empty()) return true;
    // divsufsort returns 0 on success and a negative value on failure.
    return divsufsort(reinterpret_cast<const sauchar_t*>(text.data()), order.data(),
                      static_cast<saidx_t>(text.size())) == 0;
#else
    return SortSuffixesByDoubling(text, order);
#endif
}

}  // namespace kuvaro::publish
