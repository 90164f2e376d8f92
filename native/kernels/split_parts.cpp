// One part of each cell's split (split_parts.hpp).
#include "kernels/split_parts.hpp"

#include <algorithm>

namespace zentrim::text {

unsigned long long part_array_chars(const std::vector<TextView>& parts, const std::vector<std::size_t>& first,
                                    std::size_t count) noexcept {
    unsigned long long chars = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Starting at 1 makes empty parts take up room too: the parts "ab", "" and "c" count 3 * 2
        // = 6 characters, and a lone empty part counts 1.
        std::size_t width = 1;
        for (std::size_t p = first[i]; p < first[i + 1]; ++p) width = std::max(width, parts[p].size);
        const unsigned long long cell = static_cast<unsigned long long>(first[i + 1] - first[i]) * width;
        // The room left is compared before adding, so a total too large for the type stays at its
        // maximum instead of wrapping to a small number.
        chars = cell > ~0ULL - chars ? ~0ULL : chars + cell;
    }
    return chars;
}

void pick_parts(const std::vector<TextView>& parts, const std::vector<std::size_t>& first, std::size_t count,
                std::int64_t position, std::vector<TextView>& picked, std::vector<std::uint8_t>& found) {
    picked.assign(count, TextView{});
    found.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto size = static_cast<std::int64_t>(first[i + 1] - first[i]);
        // With three parts, -1 picks index 2, while -4 gives -1 and the cell counts as having no
        // part.
        const std::int64_t at = position < 0 ? size + position : position;
        if (at < 0 || at >= size) continue;
        TextView part = parts[first[i] + static_cast<std::size_t>(at)];
        // A cell of a text array reads back without its trailing NULs.
        while (part.size > 0 && part.data[part.size - 1] == U'\0') --part.size;
        picked[i] = part;
        // This flag tells an empty part from a missing one, since both leave a view of size 0.
        found[i] = 1;
    }
}

}  // namespace zentrim::text
