// The numbers and truths of the one pass over a caller's object cells
// (cell_ops.hpp) read from a cell's units in place: its length, and a
// one-byte text sought in it, without a host text of the cell.
#include <algorithm>
#include <cstddef>

#include "functions_native/text_cells/cell_ops.hpp"

namespace zentrim::functions_native::cells {

namespace {

// Whether the `count` units at `text` are the one-byte `sought`.
template <class Unit>
bool same_units(const Unit* text, const Py_UCS1* sought, std::size_t count) {
    return std::equal(sought, sought + count, text, [](Py_UCS1 a, Unit b) { return Unit{a} == b; });
}

// The number or truth of the `length` units at `text` for a one-byte text
// sought: a unit past one byte matches none of its characters.
template <class Unit>
long long sought_value(const Call& call, const Unit* text, std::size_t length) {
    const Op op = call.pass->op;
    const auto whole = static_cast<Py_ssize_t>(length);
    const Py_UCS1* sought = PyUnicode_1BYTE_DATA(call.operand);
    const Py_ssize_t size = PyUnicode_GET_LENGTH(call.operand);
    const auto step = static_cast<std::size_t>(size);
    if (op == Op::startswith || op == Op::endswith) {
        if (size > whole) return 0;
        return same_units(text + (op == Op::startswith ? 0 : length - step), sought, step) ? 1 : 0;
    }
    // find and rfind: the slice bounds as str.find reads them, from the end
    // where negative, none below 0, the end no further than the text.
    Py_ssize_t start = call.start;
    Py_ssize_t end = call.end;
    if (end > whole) {
        end = whole;
    } else if (end < 0) {
        end = std::max<Py_ssize_t>(end + whole, 0);
    }
    if (start < 0) start = std::max<Py_ssize_t>(start + whole, 0);
    if (end - start < size) return -1;
    if (size == 0) return op == Op::find ? start : end;
    const Unit first{sought[0]};
    if (op == Op::find) {
        for (Py_ssize_t at = start; at <= end - size; ++at) {
            if (text[at] == first && same_units(text + at, sought, step)) return at;
        }
        return -1;
    }
    for (Py_ssize_t at = end - size; at >= start; --at) {
        if (text[at] == first && same_units(text + at, sought, step)) return at;
    }
    return -1;
}

bool is_sought(Op op) { return op == Op::startswith || op == Op::endswith || op == Op::find || op == Op::rfind; }

}  // namespace

bool units_value(const Call& call, const Py_UCS4* units, std::size_t length, long long& value) {
    const Op op = call.pass->op;
    if (op == Op::length) {
        value = static_cast<long long>(length);
        return true;
    }
    if (!is_sought(op) || PyUnicode_KIND(call.operand) != PyUnicode_1BYTE_KIND) return false;
    value = sought_value(call, units, length);
    return true;
}

}  // namespace zentrim::functions_native::cells
