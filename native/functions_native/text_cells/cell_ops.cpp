// The per-cell operations of the one pass over a caller's object cells
// (cell_ops.hpp; the one-byte replacements by hand are in cell_replaced.cpp,
// the values read from a cell's units in cell_sought.cpp).
//
// numpy's routine gives, per cell, Python's own str operation on the text as
// the cell holds it (without trailing NULs), and read back without trailing
// NULs; a case map is the host's in full, however longer than its text: each
// operation here computes exactly that for one cell.
#include "functions_native/text_cells/cell_ops.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/capi_checked.hpp"
#include "kernels/one_byte_text.hpp"

namespace py = pybind11;
namespace one_byte = zentrim::text::one_byte;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {

Op op_named(const std::string& name) {
    static const std::pair<const char*, Op> kinds[] = {
        {"upper", Op::upper},           {"lower", Op::lower},           {"swapcase", Op::swapcase},
        {"strip", Op::strip},           {"lstrip", Op::lstrip},         {"rstrip", Op::rstrip},
        {"title", Op::title},           {"capitalize", Op::capitalize}, {"length", Op::length},
        {"startswith", Op::startswith}, {"endswith", Op::endswith},     {"find", Op::find},
        {"rfind", Op::rfind},           {"replace", Op::replace},       {"text", Op::text},
        {"zfill", Op::zfill},           {"ljust", Op::ljust},           {"rjust", Op::rjust},
        {"center", Op::center},
    };
    for (const auto& [key, op] : kinds) {
        if (name == key) return op;
    }
    raise_error(PyExc_ValueError, "bind_cell_passes: no operation named " + name);
}

// The arguments after the fixed ones that each operation reads.
Py_ssize_t extra_count(Op op) {
    switch (op) {
        case Op::upper:
        case Op::lower:
        case Op::swapcase:
        case Op::strip:
        case Op::lstrip:
        case Op::rstrip:
        case Op::title:
        case Op::capitalize:
        case Op::length:
        case Op::text: return 0;
        case Op::startswith:
        case Op::endswith:
        case Op::zfill: return 1;
        case Op::replace:
        case Op::ljust:
        case Op::rjust:
        case Op::center: return 2;
        case Op::find:
        case Op::rfind: return 3;
    }
    return -1;
}

bool gives_text(Op op) {
    switch (op) {
        case Op::upper:
        case Op::lower:
        case Op::swapcase:
        case Op::strip:
        case Op::lstrip:
        case Op::rstrip:
        case Op::title:
        case Op::capitalize:
        case Op::replace:
        case Op::text:
        case Op::zfill:
        case Op::ljust:
        case Op::rjust:
        case Op::center: return true;
        case Op::length:
        case Op::startswith:
        case Op::endswith:
        case Op::find:
        case Op::rfind: return false;
    }
    return false;
}

bool is_padding(Op op) { return op == Op::zfill || op == Op::ljust || op == Op::rjust || op == Op::center; }

py::object prefix(PyObject* text, Py_ssize_t length) {
    if (length == PyUnicode_GET_LENGTH(text)) return python::borrow(text);
    return steal_or_throw(PyUnicode_Substring(text, 0, length));
}

namespace {

// `text` cut to `width` characters and without trailing NULs, as a cell of
// that width gives it back.
py::object as_cell_gives(const py::object& text, Py_ssize_t width) {
    PyObject* raw = text.ptr();
    Py_ssize_t length = std::min(PyUnicode_GET_LENGTH(raw), width);
    const int kind = PyUnicode_KIND(raw);
    const void* data = PyUnicode_DATA(raw);
    while (length > 0 && PyUnicode_READ(kind, data, length - 1) == 0) --length;
    return prefix(raw, length);
}

one_byte::Case case_of(Op op) {
    if (op == Op::upper) return one_byte::Case::upper;
    if (op == Op::lower) return one_byte::Case::lower;
    return one_byte::Case::swap;
}

bool is_case_change(Op op) { return op == Op::upper || op == Op::lower || op == Op::swapcase; }
bool is_strip(Op op) { return op == Op::strip || op == Op::lstrip || op == Op::rstrip; }
bool is_mapped(Op op) { return is_case_change(op) || op == Op::title || op == Op::capitalize; }

// numpy's strip of a fixed-width cell takes a NUL at the back as the cell's
// end, so blanks and NULs go from the back together ("a \0 " gives "a",
// where str.rstrip keeps "a \0"); the front loses blanks only. Any strip's
// result then loses its trailing NULs as a cell gives it back.

// The span a one-byte strip keeps of the `length` characters of `bytes`.
one_byte::Span byte_strip(Op op, const std::uint8_t* bytes, Py_ssize_t length) {
    one_byte::Span span =
        one_byte::stripped(bytes, static_cast<std::size_t>(length), op != Op::rstrip, op != Op::lstrip);
    const bool back = op != Op::lstrip;
    while (span.end > span.begin && (bytes[span.end - 1] == 0 || (back && one_byte::is_space(bytes[span.end - 1])))) {
        --span.end;
    }
    return span;
}

// Whether a one-byte text (`ascii` when all of it is) changes case, title
// case or capitalises by the byte maps; a character above 127 stays above
// it, so the result has the text's kind.
bool maps_within(Op op, bool ascii, const std::uint8_t* bytes, std::size_t count) {
    if (is_case_change(op)) {
        // An ASCII text holds none of the three letters whose upper case lies past Latin-1.
        return ascii || one_byte::changes_within(bytes, count, case_of(op));
    }
    if (op == Op::title || op == Op::capitalize) {
        return ascii || one_byte::titles_within(bytes, count);
    }
    return false;
}

template <class Unit>
void map_bytes(Op op, const std::uint8_t* bytes, std::size_t count, Unit* to) {
    if (op == Op::title) {
        one_byte::title_case(bytes, count, to);
    } else if (op == Op::capitalize) {
        one_byte::capitalized(bytes, count, to);
    } else {
        one_byte::change_case(bytes, count, case_of(op), to);
    }
}

// The strip of the first `length` characters of any text, as numpy's strip
// of its cell gives it back.
py::object stripped_cell(Op op, PyObject* text, Py_ssize_t length) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t begin = 0;
    Py_ssize_t end = length;
    if (op != Op::rstrip) {
        while (begin < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, begin))) ++begin;
    }
    while (end > begin && (PyUnicode_READ(kind, data, end - 1) == 0 ||
                           (op != Op::lstrip && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))))) {
        --end;
    }
    if (begin == 0 && end == PyUnicode_GET_LENGTH(text)) return python::borrow(text);
    return steal_or_throw(PyUnicode_Substring(text, begin, end));
}

}  // namespace

PyObject* one_byte_text(Op op, PyObject* item) {
    if (PyUnicode_KIND(item) != PyUnicode_1BYTE_KIND) return nullptr;
    const std::uint8_t* bytes = PyUnicode_1BYTE_DATA(item);
    const Py_ssize_t length = kept_length(item);
    const auto count = static_cast<std::size_t>(length);
    // An ASCII text takes every map (the test is spared its call).
    const bool ascii = PyUnicode_IS_ASCII(item);
    if ((ascii && is_mapped(op)) || maps_within(op, ascii, bytes, count)) {
        PyObject* out = PyUnicode_New(length, ascii ? 127 : 255);
        if (out == nullptr) throw py::error_already_set();
        map_bytes(op, bytes, count, PyUnicode_1BYTE_DATA(out));
        return out;
    }
    if (!is_strip(op)) return nullptr;
    const one_byte::Span span = byte_strip(op, bytes, length);
    if (span.begin == 0 && static_cast<Py_ssize_t>(span.end) == PyUnicode_GET_LENGTH(item)) {
        Py_INCREF(item);
        return item;
    }
    // What is left of a Latin-1 text may be ASCII: its kind is that of its widest character.
    const bool kept_ascii =
        ascii || std::all_of(bytes + span.begin, bytes + span.end, [](std::uint8_t c) { return c < 0x80; });
    const auto kept = static_cast<Py_ssize_t>(span.end - span.begin);
    PyObject* out = PyUnicode_New(kept, kept_ascii ? 127 : 255);
    if (out == nullptr) throw py::error_already_set();
    if (kept > 0) std::memcpy(PyUnicode_1BYTE_DATA(out), bytes + span.begin, span.end - span.begin);
    return out;
}

py::object text_result(const Call& call, PyObject* item) {
    const Op op = call.pass->op;
    if (PyObject* quick = is_padding(op) ? one_byte_padded(call, item) : one_byte_text(op, item)) {
        return python::steal(quick);
    }
    const Py_ssize_t length = kept_length(item);
    py::object kept = prefix(item, length);
    switch (op) {
        case Op::strip:
        case Op::lstrip:
        case Op::rstrip: return stripped_cell(op, item, length);
        case Op::upper:
        case Op::lower:
        case Op::swapcase:
        case Op::title:
        case Op::capitalize:
            return as_cell_gives(steal_or_throw(PyObject_CallOneArg(call.pass->method.ptr(), kept.ptr())),
                                 PY_SSIZE_T_MAX);
        case Op::replace:
            return as_cell_gives(steal_or_throw(PyUnicode_Replace(kept.ptr(), call.operand, call.other, -1)),
                                 PY_SSIZE_T_MAX);
        case Op::text: return kept;
        case Op::zfill:
        case Op::ljust:
        case Op::rjust:
        case Op::center: return padded_text(call, kept.ptr());
        case Op::length:
        case Op::startswith:
        case Op::endswith:
        case Op::find:
        case Op::rfind: break;
    }
    raise_error(PyExc_SystemError, "a cell pass that gives no text was asked for one");
}

long long value_result(const Call& call, PyObject* item) {
    const Op op = call.pass->op;
    const Py_ssize_t length = kept_length(item);
    if (op == Op::length) return length;
    py::object kept = prefix(item, length);
    switch (op) {
        case Op::startswith:
        case Op::endswith:
            return status_or_throw(
                PyUnicode_Tailmatch(kept.ptr(), call.operand, 0, PY_SSIZE_T_MAX, op == Op::startswith ? -1 : 1));
        case Op::find:
        case Op::rfind: {
            const Py_ssize_t found =
                PyUnicode_Find(kept.ptr(), call.operand, call.start, call.end, op == Op::find ? 1 : -1);
            if (found == -2) throw py::error_already_set();
            return found;
        }
        case Op::upper:
        case Op::lower:
        case Op::swapcase:
        case Op::strip:
        case Op::lstrip:
        case Op::rstrip:
        case Op::title:
        case Op::capitalize:
        case Op::replace:
        case Op::text:
        case Op::zfill:
        case Op::ljust:
        case Op::rjust:
        case Op::center:
        case Op::length: break;
    }
    raise_error(PyExc_SystemError, "a cell pass that gives a text was asked for a value");
}

py::object value_object(Op op, long long value) {
    if (op == Op::startswith || op == Op::endswith) return python::borrow(value != 0 ? Py_True : Py_False);
    return steal_or_throw(PyLong_FromLongLong(value));
}

void write_cell(Py_UCS4* cell, std::size_t width, PyObject* text) {
    const auto length = std::min(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)), width);
    const void* data = PyUnicode_DATA(text);
    const auto kind = PyUnicode_KIND(text);
    if (kind == PyUnicode_1BYTE_KIND) {
        std::copy_n(static_cast<const Py_UCS1*>(data), length, cell);
    } else if (kind == PyUnicode_2BYTE_KIND) {
        std::copy_n(static_cast<const Py_UCS2*>(data), length, cell);
    } else {
        std::copy_n(static_cast<const Py_UCS4*>(data), length, cell);
    }
}

bool write_one_byte(const Call& call, PyObject* item, Py_UCS4* cell, std::size_t width) {
    if (is_padding(call.pass->op)) return write_one_byte_padded(call, item, cell);
    if (PyUnicode_KIND(item) != PyUnicode_1BYTE_KIND) return false;
    const Bytes text{PyUnicode_1BYTE_DATA(item), static_cast<std::size_t>(kept_length(item)),
                     PyUnicode_IS_ASCII(item) != 0};
    return write_bytes(call, text, cell, width);
}

bool write_bytes(const Call& call, const Bytes& text, Py_UCS4* cell, std::size_t width) {
    const Op op = call.pass->op;
    if (is_padding(op)) return write_bytes_padded(call, text, cell);
    const std::uint8_t* bytes = text.data;
    const auto count = std::min(text.length, width);
    if (maps_within(op, text.ascii, bytes, count)) {
        map_bytes(op, bytes, count, cell);
    } else if (is_strip(op)) {
        const one_byte::Span span = byte_strip(op, bytes, static_cast<Py_ssize_t>(count));
        std::copy(bytes + span.begin, bytes + span.end, cell);
    } else if (op == Op::text) {
        std::copy_n(bytes, count, cell);
    } else {
        return false;
    }
    return true;
}

}  // namespace zentrim::functions_native::cells
