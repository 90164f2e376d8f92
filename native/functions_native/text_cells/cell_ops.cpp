// The per-cell operations of the one pass over a caller's object cells
// (cell_ops.hpp): each runs its kernel (kernels/text_cells.hpp) over the
// cell's units where they lie, the host's own step where the kernel declines.
//
// numpy's routine gives, per cell, Python's own str operation on the text as
// the cell holds it (without trailing NULs), and read back without trailing
// NULs; a case map is the host's in full, however longer than its text: each
// operation here computes exactly that for one cell.
#include "functions_native/text_cells/cell_ops.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {

Op op_named(const std::string& name) {
    for (const OpRow& row : kOpRows) {
        if (name == row.name) return row.op;
    }
    raise_error(PyExc_ValueError, "bind_cell_passes: no operation named " + name);
}

namespace {

template <class Unit, class Out>
long long run_kernel(Op op, const Unit* text, std::size_t length, const zentrim::text::cell_kernels::Args& args,
                     Out* out, std::size_t room) {
    return with_kernel<Out>(op, [&](auto kernel) { return kernel(text, length, args, out, room); });
}

}  // namespace

long long run_units(const Call& call, int kind, const void* data, std::size_t length, Py_UCS4* out, std::size_t room) {
    const Op op = call.pass->op;
    if (kind == PyUnicode_1BYTE_KIND) {
        return run_kernel(op, static_cast<const Py_UCS1*>(data), length, call.args, out, room);
    }
    if (kind == PyUnicode_2BYTE_KIND) {
        return run_kernel(op, static_cast<const Py_UCS2*>(data), length, call.args, out, room);
    }
    return run_kernel(op, static_cast<const Py_UCS4*>(data), length, call.args, out, room);
}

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

}  // namespace

PyObject* one_byte_result(const Call& call, PyObject* item) {
    const Op op = call.pass->op;
    if (PyUnicode_KIND(item) != PyUnicode_1BYTE_KIND || op == Op::replace) return nullptr;
    // A fill past one byte makes a wider text.
    if (is_padding(op) && call.args.fill > 0xff) return nullptr;
    const Py_ssize_t whole = PyUnicode_GET_LENGTH(item);
    const auto length = static_cast<std::size_t>(kept_length(item));
    const Py_UCS1* bytes = PyUnicode_1BYTE_DATA(item);
    const bool ascii = PyUnicode_IS_ASCII(item);
    if (row_of(op).method && !is_padding(op)) {
        // A case map by the byte maps is as long as its text and of its kind
        // (the maps keep every character past 127 past it): written straight into the new text.
        PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(length), ascii ? 127 : 255);
        if (out == nullptr) throw py::error_already_set();
        if (run_kernel(op, bytes, length, call.args, PyUnicode_1BYTE_DATA(out), length) < 0) {
            Py_DECREF(out);
            return nullptr;
        }
        return out;
    }
    if (!is_padding(op)) {
        // A strip or cast is a span of its text: its length asked first (the
        // ends alone are read), the text itself where that is all of it, else
        // written straight into the new text.
        const long long kept = run_kernel(op, bytes, length, call.args, static_cast<Py_UCS1*>(nullptr), 0);
        if (kept == whole) {
            Py_INCREF(item);
            return item;
        }
        if (kept < 0) return nullptr;
        const auto count = static_cast<std::size_t>(kept);
        PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(count), ascii ? 127 : 255);
        if (out == nullptr) throw py::error_already_set();
        Py_UCS1* made = PyUnicode_1BYTE_DATA(out);
        if (run_kernel(op, bytes, length, call.args, made, count) != kept) {
            Py_DECREF(out);
            raise_error(PyExc_SystemError, "a text cell's kernel wrote a span of another length than it answered");
        }
        // The result's kind is that of its widest character: a Latin-1 text's
        // span may be ASCII, and is then made again as one.
        if (ascii || !std::all_of(made, made + count, [](Py_UCS1 c) { return c < 0x80; })) return out;
        PyObject* narrow = PyUnicode_New(static_cast<Py_ssize_t>(count), 127);
        if (narrow != nullptr && count > 0) std::memcpy(PyUnicode_1BYTE_DATA(narrow), made, count);
        Py_DECREF(out);
        if (narrow == nullptr) throw py::error_already_set();
        return narrow;
    }
    const std::size_t width = call.args.width;
    const std::size_t shown = std::min(length, width);
    if (static_cast<Py_ssize_t>(shown) == whole && shown == width) {
        // The text as wide as asked: the padding is the text.
        Py_INCREF(item);
        return item;
    }
    if (shown < width || shown == 0 || bytes[shown - 1] != 0) {
        // Ending in no NUL, the padding is as wide as asked and written
        // straight into its new text, of the kind of its widest character.
        const bool ascii_made = (call.args.fill < 0x80 || shown == width) &&
                                (ascii || std::all_of(bytes, bytes + shown, [](Py_UCS1 c) { return c < 0x80; }));
        PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(width), ascii_made ? 127 : 255);
        if (out == nullptr) throw py::error_already_set();
        if (run_kernel(op, bytes, length, call.args, PyUnicode_1BYTE_DATA(out), width) !=
            static_cast<long long>(width)) {
            Py_DECREF(out);
            raise_error(PyExc_SystemError, "a padding's kernel wrote another width than it was asked");
        }
        return out;
    }
    // A padding cut just after a NUL of the text's own, which the cell gives back shorter.
    constexpr std::size_t kStackRoom = 256;
    const std::size_t room = call.args.width;
    std::array<Py_UCS1, kStackRoom> stack_room;
    std::vector<Py_UCS1> heap_room;
    Py_UCS1* made = stack_room.data();
    if (room > kStackRoom) {
        heap_room.resize(room);
        made = heap_room.data();
    }
    long long written = run_kernel(op, bytes, length, call.args, made, room);
    if (written < 0) return nullptr;
    // A padding cut just after a NUL of the text's own: the cell gives it back shorter.
    while (written > 0 && made[static_cast<std::size_t>(written) - 1] == 0) --written;
    const auto count = static_cast<std::size_t>(written);
    // A padding that leaves its text as it was is the text.
    if (written == whole && std::equal(bytes, bytes + count, made)) {
        Py_INCREF(item);
        return item;
    }
    // The result's kind is that of its widest character: an ASCII padding of an ASCII text is ASCII.
    const bool ascii_made =
        (ascii && call.args.fill < 0x80) || std::all_of(made, made + count, [](Py_UCS1 c) { return c < 0x80; });
    PyObject* out = PyUnicode_New(written, ascii_made ? 127 : 255);
    if (out == nullptr) throw py::error_already_set();
    if (count > 0) std::memcpy(PyUnicode_1BYTE_DATA(out), made, count);
    return out;
}

py::object text_result(const Call& call, PyObject* item) {
    const Op op = call.pass->op;
    if (PyObject* quick = one_byte_result(call, item)) return python::steal(quick);
    const Py_ssize_t length = kept_length(item);
    py::object kept = prefix(item, length);
    const OpRow& row = row_of(op);
    if (is_padding(op)) return padded_text(call, kept.ptr());
    if (row.method) {
        return as_cell_gives(steal_or_throw(PyObject_CallOneArg(call.pass->method.ptr(), kept.ptr())), PY_SSIZE_T_MAX);
    }
    if (row.form == Form::kept) {
        // No longer than the text: the kernel writes it, and the host text is made at its narrowest kind.
        std::vector<Py_UCS4> room(static_cast<std::size_t>(std::max<Py_ssize_t>(length, 1)));
        const long long written = run_units(call, PyUnicode_KIND(item), PyUnicode_DATA(item),
                                            static_cast<std::size_t>(length), room.data(), room.size());
        if (written < 0) raise_error(PyExc_SystemError, "a text cell's kernel declined a text no longer than its own");
        return steal_or_throw(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, room.data(), written));
    }
    // The replacement, the host's own, without the NULs it may end in.
    return as_cell_gives(steal_or_throw(PyUnicode_Replace(kept.ptr(), call.operand, call.other, -1)), PY_SSIZE_T_MAX);
}

long long value_result(const Call& call, PyObject* item) {
    const auto length = static_cast<std::size_t>(kept_length(item));
    return run_units(call, PyUnicode_KIND(item), PyUnicode_DATA(item), length, nullptr, 0);
}

py::object value_object(Op op, long long value) {
    if (gives_truth(op)) return python::borrow(value != 0 ? Py_True : Py_False);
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

}  // namespace zentrim::functions_native::cells
