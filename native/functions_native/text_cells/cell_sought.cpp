// The texts a call seeks and puts, read once as the kernels read them, and
// the occurrences of the text sought counted over a cell's units in place
// (cell_ops.hpp).
#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/capi_checked.hpp"
#include "functions_native/text_cells/cell_ops.hpp"

namespace py = pybind11;

namespace zentrim::functions_native::cells {
namespace {

std::vector<Py_UCS4> units_of(PyObject* text) {
    std::vector<Py_UCS4> units(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    if (!units.empty() && PyUnicode_AsUCS4(text, units.data(), static_cast<Py_ssize_t>(units.size()), 0) == nullptr) {
        throw py::error_already_set();
    }
    return units;
}

// The occurrences of the text sought, left to right and apart, among the
// `length` units at `text`; an empty text sought occurs before every unit and at the end.
template <class Unit>
Py_ssize_t occurrences_in(const Call& call, const Unit* text, std::size_t length) {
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

}  // namespace

void Call::settle() {
    if (operand != nullptr) sought = units_of(operand);
    if (other != nullptr) put = units_of(other);
    args.sought = sought.data();
    args.sought_length = sought.size();
    args.put = put.data();
    args.put_length = put.size();
    args.start = start;
    args.end = end;
    args.width = static_cast<std::size_t>(std::max<Py_ssize_t>(width, 0));
    if (fill != nullptr) args.fill = PyUnicode_READ_CHAR(fill, 0);
}

Py_ssize_t occurrences(const Call& call, const Py_UCS1* units, std::size_t length) {
    return occurrences_in(call, units, length);
}
Py_ssize_t occurrences(const Call& call, const Py_UCS2* units, std::size_t length) {
    return occurrences_in(call, units, length);
}
Py_ssize_t occurrences(const Call& call, const Py_UCS4* units, std::size_t length) {
    return occurrences_in(call, units, length);
}

}  // namespace zentrim::functions_native::cells
