// The replacements of the one pass over a caller's object cells
// (cell_ops.hpp) made by hand for one-byte texts: counted and written
// straight into their cell, without the host text the replace would make.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/capi_checked.hpp"
#include "functions_native/text_cells/cell_ops.hpp"

namespace py = pybind11;

namespace zentrim::functions_native::cells {

bool one_byte_replacement(const Call& call) {
    return PyUnicode_KIND(call.operand) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(call.other) == PyUnicode_1BYTE_KIND &&
           PyUnicode_GET_LENGTH(call.operand) > 0;
}

namespace {

// Where the one-byte `sought` next occurs in `bytes` from `from`, or `length`.
std::size_t next_found(const Py_UCS1* bytes, std::size_t length, std::size_t from, const Py_UCS1* sought,
                       std::size_t size) {
    while (from + size <= length) {
        const void* hit = std::memchr(bytes + from, sought[0], length - size + 1 - from);
        if (hit == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const Py_UCS1*>(hit) - bytes);
        if (std::memcmp(bytes + at, sought, size) == 0) return at;
        from = at + 1;
    }
    return length;
}

}  // namespace

Py_ssize_t bytes_replaced_length(const Call& call, const Bytes& text) {
    const Py_ssize_t size = PyUnicode_GET_LENGTH(call.operand);
    const Py_ssize_t growth = PyUnicode_GET_LENGTH(call.other) - size;
    const Py_UCS1* sought = PyUnicode_1BYTE_DATA(call.operand);
    const auto step = static_cast<std::size_t>(size);
    Py_ssize_t found = 0;
    for (std::size_t at = next_found(text.data, text.length, 0, sought, step); at < text.length;
         at = next_found(text.data, text.length, at + step, sought, step)) {
        ++found;
    }
    return static_cast<Py_ssize_t>(text.length) + found * growth;
}

Py_ssize_t replaced_length(const Call& call, PyObject* item) {
    const Py_ssize_t length = kept_length(item);
    if (PyUnicode_KIND(item) == PyUnicode_1BYTE_KIND && one_byte_replacement(call)) {
        return bytes_replaced_length(call, Bytes{PyUnicode_1BYTE_DATA(item), static_cast<std::size_t>(length), false});
    }
    const Py_ssize_t found = PyUnicode_Count(item, call.operand, 0, length);
    if (found < 0) throw py::error_already_set();
    return length + found * (PyUnicode_GET_LENGTH(call.other) - PyUnicode_GET_LENGTH(call.operand));
}

bool write_one_byte_replaced(const Call& call, PyObject* item, Py_UCS4* cell, std::size_t width) {
    if (PyUnicode_KIND(item) != PyUnicode_1BYTE_KIND || !one_byte_replacement(call)) return false;
    write_bytes_replaced(call, Bytes{PyUnicode_1BYTE_DATA(item), static_cast<std::size_t>(kept_length(item)), false},
                         cell, width);
    return true;
}

void write_bytes_replaced(const Call& call, const Bytes& text, Py_UCS4* cell, std::size_t width) {
    const Py_UCS1* bytes = text.data;
    const auto end = text.length;
    const Py_UCS1* sought = PyUnicode_1BYTE_DATA(call.operand);
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(call.operand));
    const Py_UCS1* put = PyUnicode_1BYTE_DATA(call.other);
    const auto put_size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(call.other));
    std::size_t written = 0;
    // Every copy stops at the cell's width: a cell changed under the pass can never write past it.
    const auto copy = [&](const Py_UCS1* from, std::size_t count) {
        count = std::min(count, width - written);
        std::copy_n(from, count, cell + written);
        written += count;
    };
    std::size_t from = 0;
    for (std::size_t at = next_found(bytes, end, 0, sought, size); at < end;
         at = next_found(bytes, end, from, sought, size)) {
        copy(bytes + from, at - from);
        copy(put, put_size);
        from = at + size;
    }
    copy(bytes + from, end - from);
}

}  // namespace zentrim::functions_native::cells
