/*
 * Walks both texts forward one component at a time, converting `a`'s current component and `b`'s
 * rest, and returns at the first nonzero difference.
 */
#include "update/VersionCompare.h"

#include <algorithm>
#include <climits>

#include "update/InfoFile.h"

namespace update {

int CompareVersionText(std::u16string_view a, std::u16string_view b) {
    if (a.find(u'.') == std::u16string_view::npos) {
        return 0;
    }
    while (true) {
        std::size_t aEnd = a.find(u'.');
        // The rest of `b` is converted: the conversion stops at its next ".".
        long long difference = static_cast<long long>(AtoiLike(a.substr(0, aEnd))) - AtoiLike(b);
        if (difference != 0) {
            // The subtraction runs in long long and is clamped, so a difference such as 2147483647
            // - (-1) keeps its sign in the int result.
            return static_cast<int>(std::clamp<long long>(difference, INT_MIN, INT_MAX));
        }
        if (aEnd == std::u16string_view::npos) {
            return 0;
        }
        a.remove_prefix(aEnd + 1);
        std::size_t bEnd = b.find(u'.');
        // Once `b` has no more ".", it stays empty, and each later component of `a` is compared
        // with 0.
        b = bEnd == std::u16string_view::npos ? std::u16string_view() : b.substr(bEnd + 1);
    }
}

}  // namespace update
