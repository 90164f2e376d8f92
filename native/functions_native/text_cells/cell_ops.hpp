// The per-cell operations of the one pass over a caller's object cells
// (cell_pass.hpp): what one text cell gives, as numpy's routine gives it over
// the fixed-width copy the route would make. Shared by the binding, which
// matches a call to its operation, and by the builders of the result.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zentrim::functions_native::cells {

enum class Op {
    upper,
    lower,
    swapcase,
    strip,
    lstrip,
    rstrip,
    title,
    capitalize,
    length,
    startswith,
    endswith,
    find,
    rfind,
    replace,
    text,
    zfill,
    ljust,
    rjust,
    center,
};

struct Pass {
    pybind11::object routine;
    std::vector<pybind11::object> fixed;
    Op op;
    pybind11::object method;  // the str method of the case changes (the strips follow numpy's own rule)
};

// A call matched to its pass, with the arguments it reads.
struct Call {
    const Pass* pass = nullptr;
    PyObject* operand = nullptr;  // the text sought, or replaced
    PyObject* other = nullptr;    // the replacement
    Py_ssize_t start = 0;
    Py_ssize_t end = PY_SSIZE_T_MAX;
    PyObject* width_given = nullptr;  // the width of a padding, as given
    Py_ssize_t width = 0;             // the same, read
    PyObject* fill = nullptr;         // the one character a padding is made of
};

Op op_named(const std::string& name);
// The arguments after the fixed ones that each operation reads.
Py_ssize_t extra_count(Op op);
// Whether the operation gives a text per cell (else a number or a truth).
bool gives_text(Op op);
// Whether the operation pads each text to the width given and cuts it there.
bool is_padding(Op op);

inline bool is_none(PyObject* item) { return item == nullptr || item == Py_None; }

// The length of `text` without its trailing NULs: what a fixed-width cell gives back.
inline Py_ssize_t kept_length(PyObject* text) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    while (length > 0 && PyUnicode_READ(kind, data, length - 1) == 0) --length;
    return length;
}
// The first `length` characters of `text` (the text itself when that is all of it).
pybind11::object prefix(PyObject* text, Py_ssize_t length);

// The text result of one text cell, a case map in full however long.
pybind11::object text_result(const Call& call, PyObject* item);
// The number or truth of one text cell, as the route's array holds it.
long long value_result(const Call& call, PyObject* item);
// A value result as the object array of the route holds it.
pybind11::object value_object(Op op, long long value);

// The text result of a one-byte text cell made by the byte maps and strips
// alone, which run no Python code (a new reference); null where the cell
// needs text_result's general step.
PyObject* one_byte_text(Op op, PyObject* item);

// The padding (or zero fill) of a one-byte text cell by a one-byte fill,
// made by hand (a new reference); null where the cell needs the general step.
PyObject* one_byte_padded(const Call& call, PyObject* item);
// The padding of the text `kept` by the str method, as a cell of the
// padding's width gives it back.
pybind11::object padded_text(const Call& call, PyObject* kept);
// The padding of a one-byte text cell written straight into its cell of the
// padding's width; false where the cell needs the general step.
bool write_one_byte_padded(const Call& call, PyObject* item, Py_UCS4* cell);

// The cells below are those of a zeroed array: each write leaves the NULs
// after the text as they are.

// A text of one byte a character wherever it was read from (a host text, a
// fixed-width cell): its characters without trailing NULs, and whether all
// of them are ASCII.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    bool ascii = false;
};

// The case changes, title cases, capitalisations, strips, texts and
// paddings of a one-byte text, written straight into its cell of `width`
// units; false where the text needs the general step.
bool write_bytes(const Call& call, const Bytes& text, Py_UCS4* cell, std::size_t width);
// The padding of a one-byte text written straight into its cell of the
// padding's width; false where the fill needs the general step.
bool write_bytes_padded(const Call& call, const Bytes& text, Py_UCS4* cell);
// The length of the replacement of a one-byte text, for a call that
// one_byte_replacement passes.
Py_ssize_t bytes_replaced_length(const Call& call, const Bytes& text);
// The replacement of a one-byte text, for a call that one_byte_replacement
// passes, written straight into its cell of `width` units.
void write_bytes_replaced(const Call& call, const Bytes& text, Py_UCS4* cell, std::size_t width);
// The number or truth of the `length` units of a text; false where the
// call needs value_result (a text sought wider than one byte a character).
bool units_value(const Call& call, const Py_UCS4* units, std::size_t length, long long& value);

// Copies `text` into a cell of `width` units, cut to it.
void write_cell(Py_UCS4* cell, std::size_t width, PyObject* text);
// The one-byte case changes, title cases, capitalisations, strips, texts and
// paddings, written straight into their cell; false where the cell needs the
// general step.
bool write_one_byte(const Call& call, PyObject* item, Py_UCS4* cell, std::size_t width);

// Whether the sought and put texts of a replacement are one-byte texts, the
// sought one not empty: what the replacement of a one-byte cell by hand takes.
bool one_byte_replacement(const Call& call);
// The length of the replacement of one text cell, counted without making it
// (trailing NULs it may leave included); runs no Python code.
Py_ssize_t replaced_length(const Call& call, PyObject* item);
// The replacement of a one-byte text cell written straight into its cell;
// false where the cell or the call needs text_result.
bool write_one_byte_replaced(const Call& call, PyObject* item, Py_UCS4* cell, std::size_t width);

}  // namespace zentrim::functions_native::cells
