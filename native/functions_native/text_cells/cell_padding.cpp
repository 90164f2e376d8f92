// The paddings of the one pass over a caller's object cells (cell_ops.hpp):
// ljust, rjust, center and zfill of each text to the width given, cut to it,
// as the route's fixed-width result of that width holds them.
#include <algorithm>
#include <cstdint>

#include "common/capi_checked.hpp"
#include "functions_native/text_cells/cell_ops.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {
namespace {

// The characters a padding keeps of each text: the width asked, none below one.
std::size_t cut_of(const Call& call) { return static_cast<std::size_t>(std::max<Py_ssize_t>(call.width, 0)); }

// The one-byte fill of a padding (a zero fill's "0"); false where it is wider.
bool one_byte_fill(const Call& call, Py_UCS4& fill) {
    if (call.pass->op == Op::zfill) {
        fill = '0';
        return true;
    }
    fill = PyUnicode_READ_CHAR(call.fill, 0);
    return fill < 256;
}

// Writes the padding of the `length` bytes of `text` to `width` (at least
// `length`) by `fill`, as the str method makes it.
template <class Unit>
void pad(Op op, const std::uint8_t* text, std::size_t length, std::size_t width, Py_UCS4 fill, Unit* to) {
    const std::size_t margin = width - length;
    std::size_t left = 0;
    if (op == Op::rjust || op == Op::zfill) {
        left = margin;
    } else if (op == Op::center) {
        left = margin / 2 + (margin & width & 1);
    }
    std::fill_n(to, left, static_cast<Unit>(fill));
    std::copy_n(text, length, to + left);
    std::fill_n(to + left + length, margin - left, static_cast<Unit>(fill));
    if (op == Op::zfill && length > 0 && (text[0] == '+' || text[0] == '-')) {
        // The sign goes before the zeros.
        to[0] = static_cast<Unit>(text[0]);
        to[left] = static_cast<Unit>('0');
    }
}

// Writes the padded one-byte text cut to `cut` characters.
template <class Unit>
void padded_bytes(const Call& call, const Bytes& text, std::size_t cut, Py_UCS4 fill, Unit* to) {
    if (text.length >= cut) {
        // Left as it is by the method, then cut.
        std::copy_n(text.data, cut, to);
    } else {
        pad(call.pass->op, text.data, text.length, cut, fill, to);
    }
}

Bytes bytes_of(PyObject* item) {
    return Bytes{PyUnicode_1BYTE_DATA(item), static_cast<std::size_t>(kept_length(item)),
                 PyUnicode_IS_ASCII(item) != 0};
}

}  // namespace

PyObject* one_byte_padded(const Call& call, PyObject* item) {
    Py_UCS4 fill = 0;
    if (PyUnicode_KIND(item) != PyUnicode_1BYTE_KIND || !one_byte_fill(call, fill)) return nullptr;
    const std::size_t cut = cut_of(call);
    const std::uint8_t* bytes = PyUnicode_1BYTE_DATA(item);
    const std::size_t kept = std::min(static_cast<std::size_t>(kept_length(item)), cut);
    // The result's kind is that of its widest character.
    const bool ascii = (fill < 0x80 || kept == cut) &&
                       (PyUnicode_IS_ASCII(item) || std::all_of(bytes, bytes + kept, [](auto c) { return c < 0x80; }));
    PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(cut), ascii ? 127 : 255);
    if (out == nullptr) throw py::error_already_set();
    padded_bytes(call, bytes_of(item), cut, fill, PyUnicode_1BYTE_DATA(out));
    if (cut > 0 && PyUnicode_1BYTE_DATA(out)[cut - 1] == 0) {
        // A text cut just after a NUL of its own: the cell gives it back shorter.
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

py::object padded_text(const Call& call, PyObject* kept) {
    PyObject* args[] = {kept, call.width_given, call.fill};
    const std::size_t count = call.pass->op == Op::zfill ? 2 : 3;
    py::object padded = steal_or_throw(PyObject_Vectorcall(call.pass->method.ptr(), args, count, nullptr));
    PyObject* raw = padded.ptr();
    auto length = static_cast<Py_ssize_t>(std::min(static_cast<std::size_t>(PyUnicode_GET_LENGTH(raw)), cut_of(call)));
    const int kind = PyUnicode_KIND(raw);
    const void* data = PyUnicode_DATA(raw);
    while (length > 0 && PyUnicode_READ(kind, data, length - 1) == 0) --length;
    return prefix(raw, length);
}

bool write_one_byte_padded(const Call& call, PyObject* item, Py_UCS4* cell) {
    if (PyUnicode_KIND(item) != PyUnicode_1BYTE_KIND) return false;
    return write_bytes_padded(call, bytes_of(item), cell);
}

bool write_bytes_padded(const Call& call, const Bytes& text, Py_UCS4* cell) {
    Py_UCS4 fill = 0;
    if (!one_byte_fill(call, fill)) return false;
    padded_bytes(call, text, cut_of(call), fill, cell);
    return true;
}

}  // namespace zentrim::functions_native::cells
