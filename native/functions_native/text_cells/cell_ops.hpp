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

#include "functions_native/text_cells/cell_table.hpp"
#include "kernels/text_cells.hpp"

namespace zentrim::functions_native::cells {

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
    // The same, as the kernels read them (settle() makes them).
    std::vector<Py_UCS4> sought;
    std::vector<Py_UCS4> put;
    zentrim::text::cell_kernels::Args args;
    void settle();
};

Op op_named(const std::string& name);

// The character classes of the host's str methods, as the kernels read them.
struct HostClasses {
    static bool space(std::uint32_t c) { return Py_UNICODE_ISSPACE(c); }
    static bool alpha(std::uint32_t c) { return Py_UNICODE_ISALPHA(c); }
    static bool decimal(std::uint32_t c) { return Py_UNICODE_ISDECIMAL(c); }
    static bool digit(std::uint32_t c) { return Py_UNICODE_ISDIGIT(c); }
    static bool numeric(std::uint32_t c) { return Py_UNICODE_ISNUMERIC(c); }
    static bool lower(std::uint32_t c) { return Py_UNICODE_ISLOWER(c); }
    static bool upper(std::uint32_t c) { return Py_UNICODE_ISUPPER(c); }
    static bool title(std::uint32_t c) { return Py_UNICODE_ISTITLE(c); }
};

// The one dispatch of an operation to its kernel, made from the table (a
// row without its kernel does not build): `visit` is called once with the
// kernel writing `Out`s, over units of any width, a callable of its own type,
// so that a walk over many cells runs it inlined.
template <class Out, class Visit>
long long with_kernel(Op op, Visit&& visit) {
    namespace k = zentrim::text::cell_kernels;
    switch (op) {
#define ZENTRIM_WITH_KERNEL(name, ...)                                                                                 \
    case Op::name:                                                                                                     \
        return visit([](const auto* text, std::size_t length, const k::Args& args, Out* out, std::size_t room) {       \
            return k::name<k::Latin1Classes<HostClasses>>(text, length, args, out, room);                              \
        });
        ZENTRIM_TEXT_CELL_OPERATIONS(ZENTRIM_WITH_KERNEL)
#undef ZENTRIM_WITH_KERNEL
    }
    return k::kDeclined;
}

// `kernel` over the units of the host text `item` without its trailing NULs.
template <class Kernel, class Out>
long long run_on_text(Kernel& kernel, const zentrim::text::cell_kernels::Args& args, PyObject* item, Out* out,
                      std::size_t room) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(item);
    const void* data = PyUnicode_DATA(item);
    switch (PyUnicode_KIND(item)) {
        case PyUnicode_1BYTE_KIND: {
            const auto* units = static_cast<const Py_UCS1*>(data);
            while (length > 0 && units[length - 1] == 0) --length;
            return kernel(units, static_cast<std::size_t>(length), args, out, room);
        }
        case PyUnicode_2BYTE_KIND: {
            const auto* units = static_cast<const Py_UCS2*>(data);
            while (length > 0 && units[length - 1] == 0) --length;
            return kernel(units, static_cast<std::size_t>(length), args, out, room);
        }
        default: {
            const auto* units = static_cast<const Py_UCS4*>(data);
            while (length > 0 && units[length - 1] == 0) --length;
            return kernel(units, static_cast<std::size_t>(length), args, out, room);
        }
    }
}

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

// The text result of a one-byte text cell made by its kernel, which runs no
// Python code (a new reference, the cell itself where the result is all of
// it); null where the cell needs text_result's general step.
PyObject* one_byte_result(const Call& call, PyObject* item);

// The padding of the text `kept` by the str method, as a cell of the
// padding's width gives it back.
pybind11::object padded_text(const Call& call, PyObject* kept);
// The kernel of the call over the `length` units of `kind` (1, 2 or 4
// bytes) at `data`: a number or truth, or the length of the text written
// into `out` (`room` units); kDeclined where the host's own step must answer.
long long run_units(const Call& call, int kind, const void* data, std::size_t length, Py_UCS4* out, std::size_t room);

// Copies `text` into a cell of `width` units, cut to it.
void write_cell(Py_UCS4* cell, std::size_t width, PyObject* text);
// The length of the replacement of one text cell, counted without making it
// (trailing NULs it may leave included); runs no Python code.
Py_ssize_t replaced_length(const Call& call, PyObject* item);
// The same for the `length` units of a fixed-width cell.
Py_ssize_t replaced_units_length(const Call& call, const Py_UCS4* units, std::size_t length);
// The occurrences, left to right and apart, of the call's text sought among
// the `length` units of a cell; an empty text sought occurs before every
// unit and at the end.
Py_ssize_t occurrences(const Call& call, const Py_UCS1* units, std::size_t length);
Py_ssize_t occurrences(const Call& call, const Py_UCS2* units, std::size_t length);
Py_ssize_t occurrences(const Call& call, const Py_UCS4* units, std::size_t length);

}  // namespace zentrim::functions_native::cells
