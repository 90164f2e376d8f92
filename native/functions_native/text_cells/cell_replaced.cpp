// The lengths of the replacements of the one pass over a caller's cells
// (cell_ops.hpp), counted over a cell's units without making them.
#include <algorithm>
#include <cstddef>

#include "common/capi_checked.hpp"
#include "functions_native/text_cells/cell_ops.hpp"

namespace zentrim::functions_native::cells {
namespace {

// The occurrences of the text sought, left to right and apart, among the
// `length` units at `text`; an empty text sought occurs before every unit and at the end.
template <class Unit>
Py_ssize_t occurrences(const Call& call, const Unit* text, std::size_t length) {
    const std::size_t size = call.sought.size();
    if (size == 0) return static_cast<Py_ssize_t>(length) + 1;
    const Py_UCS4* sought = call.sought.data();
    Py_ssize_t found = 0;
    std::size_t at = 0;
    while (at + size <= length) {
        if (text[at] == sought[0] &&
            std::equal(sought, sought + size, text + at, [](Py_UCS4 a, Unit b) { return a == Py_UCS4{b}; })) {
            ++found;
            at += size;
        } else {
            ++at;
        }
    }
    return found;
}

template <class Unit>
Py_ssize_t length_replaced(const Call& call, const Unit* text, std::size_t length) {
    const auto growth = static_cast<Py_ssize_t>(call.put.size()) - static_cast<Py_ssize_t>(call.sought.size());
    return static_cast<Py_ssize_t>(length) + occurrences(call, text, length) * growth;
}

}  // namespace

Py_ssize_t replaced_length(const Call& call, PyObject* item) {
    const auto length = static_cast<std::size_t>(kept_length(item));
    const void* data = PyUnicode_DATA(item);
    switch (PyUnicode_KIND(item)) {
        case PyUnicode_1BYTE_KIND: return length_replaced(call, static_cast<const Py_UCS1*>(data), length);
        case PyUnicode_2BYTE_KIND: return length_replaced(call, static_cast<const Py_UCS2*>(data), length);
        default: return length_replaced(call, static_cast<const Py_UCS4*>(data), length);
    }
}

Py_ssize_t replaced_units_length(const Call& call, const Py_UCS4* units, std::size_t length) {
    return length_replaced(call, units, length);
}

}  // namespace zentrim::functions_native::cells
