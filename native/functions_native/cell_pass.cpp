// The text lifting's one pass over a caller's object cells (cell_pass.hpp).
//
// The route it shortcuts copies the texts into a fixed-width array as wide as
// the longest (a none written "None"), runs numpy's character routine over
// it and puts the default back into the none cells. numpy's routine gives,
// per cell, Python's own str operation on the text as the cell holds it
// (without trailing NULs), cut to the array's width for the operations that
// keep it, and read back without trailing NULs: the pass computes exactly
// that, per cell, and builds the result the route would (an object array
// where a cell is none, else a fixed-width array as wide as the route's).
#include "functions_native/cell_pass.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/unreplaced.hpp"
#include "functions_native/result_sizes.hpp"
#include "kernels/one_byte_text.hpp"

namespace py = pybind11;
namespace one_byte = zentrim::text::one_byte;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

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
};

struct Pass {
    py::object routine;
    std::vector<py::object> fixed;
    Op op;
    py::object method;  // the str method of the case changes (the strips follow numpy's own rule)
};

struct CellPasses {
    std::vector<Pass> passes;
    py::object globals;
    std::vector<std::pair<py::object, py::object>> watched;                  // name, original
    std::vector<std::tuple<py::object, py::object, py::object>> attributes;  // owner, name, original
    py::object none_text;                                                    // "None", as the route writes a none
};

// Unbound, every call takes the route through a copy.
zentrim::Bound<CellPasses> g_passes("the cell passes are not bound");

Op op_named(const std::string& name) {
    static const std::pair<const char*, Op> kinds[] = {
        {"upper", Op::upper},           {"lower", Op::lower},           {"swapcase", Op::swapcase},
        {"strip", Op::strip},           {"lstrip", Op::lstrip},         {"rstrip", Op::rstrip},
        {"title", Op::title},           {"capitalize", Op::capitalize}, {"length", Op::length},
        {"startswith", Op::startswith}, {"endswith", Op::endswith},     {"find", Op::find},
        {"rfind", Op::rfind},           {"replace", Op::replace},       {"text", Op::text},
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
        case Op::endswith: return 1;
        case Op::replace: return 2;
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
        case Op::text: return true;
        case Op::length:
        case Op::startswith:
        case Op::endswith:
        case Op::find:
        case Op::rfind: return false;
    }
    return false;
}

py::object item_of(const py::handle& sequence, Py_ssize_t at) {
    return steal_or_throw(PySequence_GetItem(sequence.ptr(), at));
}

}  // namespace

void bind_cell_passes(const py::handle& passes, const py::dict& globals, const py::handle& watched,
                      const py::handle& attributes) {
    auto fresh = std::make_unique<CellPasses>();
    for (py::handle entry : py::iter(passes)) {
        Pass pass;
        pass.routine = item_of(entry, 0);
        for (py::handle fixed : py::iter(item_of(entry, 1))) pass.fixed.push_back(python::borrow(fixed));
        py::object kind = item_of(entry, 2);
        const char* name = PyUnicode_AsUTF8(kind.ptr());
        if (name == nullptr) throw py::error_already_set();
        pass.op = op_named(name);
        pass.method = item_of(entry, 3);
        fresh->passes.push_back(std::move(pass));
    }
    fresh->globals = globals;
    for (py::handle name : py::iter(watched)) {
        PyObject* original = PyDict_GetItemWithError(globals.ptr(), name.ptr());
        if (original == nullptr) {
            throw_if_error();
            raise_format(PyExc_KeyError, "bind_cell_passes: the namespace holds no %R", name.ptr());
        }
        fresh->watched.emplace_back(python::borrow(name), python::borrow(original));
    }
    for (py::handle pair : py::iter(attributes)) {
        py::object owner = item_of(pair, 0);
        py::object name = item_of(pair, 1);
        py::object original = steal_or_throw(PyObject_GetAttr(owner.ptr(), name.ptr()));
        fresh->attributes.emplace_back(std::move(owner), std::move(name), std::move(original));
    }
    fresh->none_text = steal_or_throw(PyUnicode_FromString("None"));
    g_passes.publish(fresh.release());
}

namespace {

// A call matched to its pass, with the arguments it reads.
struct Call {
    const Pass* pass = nullptr;
    PyObject* operand = nullptr;  // the text sought, or replaced
    PyObject* other = nullptr;    // the replacement
    Py_ssize_t start = 0;
    Py_ssize_t end = PY_SSIZE_T_MAX;
};

// A text argument numpy reads exactly as Python does: an exact str with no
// trailing NUL (numpy would drop it).
bool plain_text(PyObject* value) {
    if (!PyUnicode_CheckExact(value)) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(value);
    return length == 0 || PyUnicode_READ_CHAR(value, length - 1) != 0;
}

// A bound of find's slice: none (the default given) or an exact int, kept
// within Py_ssize_t as the route keeps it within int64.
bool slice_bound(PyObject* value, Py_ssize_t none_bound, Py_ssize_t& bound) {
    if (value == Py_None) {
        bound = none_bound;
        return true;
    }
    if (!PyLong_CheckExact(value)) return false;
    int overflow = 0;
    const long long read = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (read == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) {
        bound = overflow > 0 ? PY_SSIZE_T_MAX : -PY_SSIZE_T_MAX;
    } else {
        bound = static_cast<Py_ssize_t>(std::clamp<long long>(read, -PY_SSIZE_T_MAX, PY_SSIZE_T_MAX));
    }
    return true;
}

bool match(const CellPasses& bound, const py::object& func, const py::tuple& args, Call& call) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args.ptr());
    for (const Pass& pass : bound.passes) {
        if (pass.routine.ptr() != func.ptr()) continue;
        const auto fixed = static_cast<Py_ssize_t>(pass.fixed.size());
        if (given != 1 + fixed + extra_count(pass.op)) continue;
        bool same = true;
        for (Py_ssize_t i = 0; i < fixed && same; ++i) {
            same = PyTuple_GET_ITEM(args.ptr(), 1 + i) == pass.fixed[static_cast<std::size_t>(i)].ptr();
        }
        if (!same) continue;
        call.pass = &pass;
        PyObject* const* extra = &PyTuple_GET_ITEM(args.ptr(), 1 + fixed);
        switch (pass.op) {
            case Op::upper:
            case Op::lower:
            case Op::swapcase:
            case Op::strip:
            case Op::lstrip:
            case Op::rstrip:
            case Op::title:
            case Op::capitalize:
            case Op::length:
            case Op::text: return true;
            case Op::startswith:
            case Op::endswith: call.operand = extra[0]; return plain_text(extra[0]);
            case Op::replace:
                call.operand = extra[0];
                call.other = extra[1];
                return plain_text(extra[0]) && plain_text(extra[1]);
            case Op::find:
            case Op::rfind:
                call.operand = extra[0];
                return plain_text(extra[0]) && slice_bound(extra[1], 0, call.start) &&
                       slice_bound(extra[2], PY_SSIZE_T_MAX, call.end);
        }
        return false;
    }
    return false;
}

bool unreplaced_names(const CellPasses& bound) {
    for (const auto& [name, original] : bound.watched) {
        if (!unreplaced::global(bound.globals.ptr(), name.ptr(), original.ptr())) return false;
    }
    for (const auto& [owner, name, original] : bound.attributes) {
        if (!unreplaced::attribute(owner.ptr(), name.ptr(), original.ptr())) return false;
    }
    return true;
}

bool is_none(PyObject* item) { return item == nullptr || item == Py_None; }

// The cells and the copy's measure: its width (the longest text, a none as
// its four characters, at least 1) and the characters its cells held.
struct Measure {
    npy_intp count = 0;
    std::size_t width = 1;
    Size held = 0;
    bool any_none = false;
};

bool measure(PyArrayObject* array, Measure& m) {
    static constexpr Py_ssize_t kNoneLength = 4;
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    m.count = PyArray_SIZE(array);
    Py_ssize_t longest = 0;
    for (npy_intp i = 0; i < m.count; ++i) {
        PyObject* item = items[i];
        Py_ssize_t length = kNoneLength;
        if (is_none(item)) {
            m.any_none = true;
        } else if (PyUnicode_CheckExact(item)) {
            length = PyUnicode_GET_LENGTH(item);
        } else {
            return false;
        }
        longest = std::max(longest, length);
        m.held += static_cast<Size>(length);
    }
    m.width = static_cast<std::size_t>(std::max<Py_ssize_t>(longest, 1));
    return true;
}

// The length of `text` without its trailing NULs: what a fixed-width cell gives back.
Py_ssize_t kept_length(PyObject* text) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    while (length > 0 && PyUnicode_READ(kind, data, length - 1) == 0) --length;
    return length;
}

// The first `length` characters of `text` (the text itself when that is all of it).
py::object prefix(PyObject* text, Py_ssize_t length) {
    if (length == PyUnicode_GET_LENGTH(text)) return python::borrow(text);
    return steal_or_throw(PyUnicode_Substring(text, 0, length));
}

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

// Whether the one-byte text `item` changes case, title case or capitalises
// by the byte maps; a character above 127 stays above it, so the result has
// the text's kind.
bool maps_within(Op op, PyObject* item, const std::uint8_t* bytes, std::size_t count) {
    if (is_case_change(op)) {
        // An ASCII text holds none of the three letters whose upper case lies past Latin-1.
        return PyUnicode_IS_ASCII(item) || one_byte::changes_within(bytes, count, case_of(op));
    }
    if (op == Op::title || op == Op::capitalize) {
        return PyUnicode_IS_ASCII(item) || one_byte::titles_within(bytes, count);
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

// The text result of one text cell; `width` is the copy's, which the
// operations that keep the width cut their results to.
py::object text_result(const Call& call, PyObject* item, Py_ssize_t width) {
    const Op op = call.pass->op;
    const Py_ssize_t length = kept_length(item);
    if (PyUnicode_KIND(item) == PyUnicode_1BYTE_KIND) {
        const std::uint8_t* bytes = PyUnicode_1BYTE_DATA(item);
        const auto count = static_cast<std::size_t>(length);
        if (maps_within(op, item, bytes, count)) {
            py::object out = steal_or_throw(PyUnicode_New(length, PyUnicode_IS_ASCII(item) ? 127 : 255));
            map_bytes(op, bytes, count, PyUnicode_1BYTE_DATA(out.ptr()));
            return out;
        }
        if (is_strip(op)) {
            const one_byte::Span span = byte_strip(op, bytes, length);
            if (span.begin == 0 && static_cast<Py_ssize_t>(span.end) == PyUnicode_GET_LENGTH(item)) {
                return python::borrow(item);
            }
            // What is left of a Latin-1 text may be ASCII: its kind is that of its widest character.
            const bool ascii = PyUnicode_IS_ASCII(item) || std::all_of(bytes + span.begin, bytes + span.end,
                                                                       [](std::uint8_t c) { return c < 0x80; });
            const auto kept = static_cast<Py_ssize_t>(span.end - span.begin);
            py::object out = steal_or_throw(PyUnicode_New(kept, ascii ? 127 : 255));
            if (kept > 0) std::memcpy(PyUnicode_1BYTE_DATA(out.ptr()), bytes + span.begin, span.end - span.begin);
            return out;
        }
    }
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
            return as_cell_gives(steal_or_throw(PyObject_CallOneArg(call.pass->method.ptr(), kept.ptr())), width);
        case Op::replace:
            return as_cell_gives(steal_or_throw(PyUnicode_Replace(kept.ptr(), call.operand, call.other, -1)),
                                 PY_SSIZE_T_MAX);
        case Op::text: return kept;
        case Op::length:
        case Op::startswith:
        case Op::endswith:
        case Op::find:
        case Op::rfind: break;
    }
    raise_error(PyExc_SystemError, "a cell pass that gives no text was asked for one");
}

// The number or truth of one text cell, as the route's array holds it.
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
        case Op::length: break;
    }
    raise_error(PyExc_SystemError, "a cell pass that gives a text was asked for a value");
}

py::object value_object(Op op, long long value) {
    if (op == Op::startswith || op == Op::endswith) return python::borrow(value != 0 ? Py_True : Py_False);
    return steal_or_throw(PyLong_FromLongLong(value));
}

// Copies `text` into a cell of `width` units, cut to it, padded with NUL.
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
    std::fill(cell + length, cell + width, Py_UCS4{0});
}

// The one-byte case changes, title cases, capitalisations, strips and
// texts, written straight into their cell; false where the cell needs the
// general step.
bool write_one_byte(Op op, PyObject* item, Py_UCS4* cell, std::size_t width) {
    if (PyUnicode_KIND(item) != PyUnicode_1BYTE_KIND) return false;
    const std::uint8_t* bytes = PyUnicode_1BYTE_DATA(item);
    const Py_ssize_t length = kept_length(item);
    const auto count = static_cast<std::size_t>(length);
    std::size_t written = 0;
    if (maps_within(op, item, bytes, count)) {
        map_bytes(op, bytes, count, cell);
        written = count;
    } else if (is_strip(op)) {
        const one_byte::Span span = byte_strip(op, bytes, length);
        std::copy(bytes + span.begin, bytes + span.end, cell);
        written = span.end - span.begin;
    } else if (op == Op::text) {
        std::copy_n(bytes, count, cell);
        written = count;
    } else {
        return false;
    }
    std::fill(cell + written, cell + width, Py_UCS4{0});
    return true;
}

py::object unicode_like(PyArrayObject* model, std::size_t width) {
    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    // PyArray_NewFromDescr takes over the reference to descr, also when it fails.
    return steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, descr, PyArray_NDIM(model), PyArray_DIMS(model), nullptr,
                                               nullptr, 0, nullptr));
}

// Refuses, as the route's replacement does before it works, a replacement
// whose widest text, counted first, passes the limit and its allowance (the
// copy, a none as its text, being what was given).
void check_replaced(const CellPasses& bound, const Call& call, PyArrayObject* array, const Measure& m) {
    const Py_ssize_t old_length = PyUnicode_GET_LENGTH(call.operand);
    const Py_ssize_t new_length = PyUnicode_GET_LENGTH(call.other);
    const auto cells = static_cast<Size>(m.count);
    const auto chars = static_cast<Size>(m.width);
    const auto width = static_cast<Size>(std::max(old_length, new_length));
    const Size growth = new_length > old_length ? static_cast<Size>(new_length - old_length) : 0;
    const Size given = saturating_mul(cells, chars);
    const Size cap = read_size_limit();
    if (cap == kNoBound) return;
    const Size most = std::max(saturating_add(chars, saturating_mul(chars + 1, growth)), width);
    if (saturating_mul(cells, most) <= std::max(cap, given)) return;
    Size longest = chars;
    if (growth > 0) {
        // The limit's reading may have run code: the cells are read afresh.
        longest = 0;
        const npy_intp count = std::min<npy_intp>(PyArray_SIZE(array), m.count);
        for (npy_intp i = 0; i < count; ++i) {
            PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
            py::object text;
            if (is_none(item)) {
                text = bound.none_text;
            } else if (PyUnicode_CheckExact(item)) {
                text = prefix(item, kept_length(item));
            } else {
                continue;
            }
            const Py_ssize_t found = PyUnicode_Count(text.ptr(), call.operand, 0, PY_SSIZE_T_MAX);
            if (found < 0) throw py::error_already_set();
            const Size each = saturating_add(static_cast<Size>(PyUnicode_GET_LENGTH(text.ptr())),
                                             saturating_mul(static_cast<Size>(found), growth));
            longest = std::max(longest, each);
        }
    }
    const Size size = saturating_mul(cells, std::max(longest, width));
    if (size <= given || size <= cap || size <= allowed_size(cap, given)) return;
    refuse_size(size, cap);
}

// The cell at `i` of `array`, read afresh: the allocations between two cells
// may run a finaliser that changes the array. Null where it no longer holds
// what was measured (a text no wider than the copy, or a none where `none`).
PyObject* cell_at(PyArrayObject* array, const Measure& m, npy_intp i, bool& none) {
    if (PyArray_SIZE(array) != m.count) return nullptr;
    PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
    none = is_none(item);
    if (none) return m.any_none ? Py_None : nullptr;
    if (!PyUnicode_CheckExact(item) || static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)) > m.width) return nullptr;
    return item;
}

// The object array of the results, the default in the none cells (the
// route's object result, made a text array for a text default).
py::object object_results(const Call& call, PyArrayObject* array, const Measure& m, const py::object& default_value) {
    py::object out = zentrim::plain_array::new_like(array, NPY_OBJECT);
    const Op op = call.pass->op;
    const auto width = static_cast<Py_ssize_t>(m.width);
    bool none_seen = false;
    for (npy_intp i = 0; i < m.count; ++i) {
        bool none = false;
        PyObject* item = cell_at(array, m, i, none);
        if (item == nullptr) return py::object();
        py::object result;
        if (none) {
            none_seen = true;
            result = default_value;
        } else {
            py::object held = python::borrow(item);
            result = gives_text(op) ? text_result(call, item, width) : value_object(op, value_result(call, item));
        }
        auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        Py_XSETREF(slots[i], result.release().ptr());
    }
    if (!none_seen) return py::object();
    if (PyUnicode_Check(default_value.ptr())) return out.attr(python::interned<"astype">())("str");
    return out;
}

// The fixed-width text array of the results where no cell is none.
py::object text_results(const Call& call, PyArrayObject* array, const Measure& m) {
    const Op op = call.pass->op;
    if (op == Op::replace) {
        // As wide as the longest result, known once all are made.
        std::vector<py::object> results;
        results.reserve(static_cast<std::size_t>(m.count));
        Py_ssize_t longest = 1;
        for (npy_intp i = 0; i < m.count; ++i) {
            bool none = false;
            PyObject* item = cell_at(array, m, i, none);
            if (item == nullptr) return py::object();
            py::object held = python::borrow(item);
            results.push_back(text_result(call, item, PY_SSIZE_T_MAX));
            longest = std::max(longest, PyUnicode_GET_LENGTH(results.back().ptr()));
        }
        const auto width = static_cast<std::size_t>(longest);
        py::object out = unicode_like(array, width);
        auto* cells = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        for (std::size_t i = 0; i < results.size(); ++i) write_cell(cells + i * width, width, results[i].ptr());
        return out;
    }
    py::object out = unicode_like(array, m.width);
    for (npy_intp i = 0; i < m.count; ++i) {
        bool none = false;
        PyObject* item = cell_at(array, m, i, none);
        if (item == nullptr) return py::object();
        // Read afresh: an allocation may have run a finaliser.
        auto* cell = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()))) +
                     static_cast<std::size_t>(i) * m.width;
        if (write_one_byte(op, item, cell, m.width)) continue;
        py::object held = python::borrow(item);
        py::object result = text_result(call, item, static_cast<Py_ssize_t>(m.width));
        write_cell(cell, m.width, result.ptr());
    }
    return out;
}

// The int64 or bool array of the results where no cell is none.
py::object value_results(const Call& call, PyArrayObject* array, const Measure& m) {
    const Op op = call.pass->op;
    const bool truth = op == Op::startswith || op == Op::endswith;
    py::object out = zentrim::plain_array::new_like(array, truth ? NPY_BOOL : NPY_INT64);
    for (npy_intp i = 0; i < m.count; ++i) {
        bool none = false;
        PyObject* item = cell_at(array, m, i, none);
        if (item == nullptr) return py::object();
        py::object held = python::borrow(item);
        const long long value = value_result(call, item);
        void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()));
        if (truth) {
            static_cast<npy_bool*>(data)[i] = value != 0 ? NPY_TRUE : NPY_FALSE;
        } else {
            static_cast<std::int64_t*>(data)[i] = value;
        }
    }
    return out;
}

}  // namespace

py::object cell_pass(const py::object& func, const py::object& default_value, const py::object& data,
                     const py::tuple& args, const py::dict& kwargs) {
    const CellPasses* bound = g_passes.find();
    if (bound == nullptr || !kwargs.empty()) return py::object();
    PyArrayObject* array = zentrim::plain_array::plain(data.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) == 0 || PyArray_SIZE(array) == 0) {
        return py::object();
    }
    Call call;
    if (!match(*bound, func, args, call) || !unreplaced_names(*bound)) return py::object();
    Measure m;
    if (!measure(array, m)) return py::object();
    // The copy the route would make is weighed as it would be, though none is made.
    check_text_array(static_cast<std::size_t>(m.count), m.width, m.held);
    if (call.pass->op == Op::replace) check_replaced(*bound, call, array, m);
    if (m.any_none) return object_results(call, array, m, default_value);
    return gives_text(call.pass->op) ? text_results(call, array, m) : value_results(call, array, m);
}

void register_cell_pass(py::module_& m) {
    m.def("bind_cell_passes", &bind_cell_passes, py::arg("passes"), py::arg("globals"), py::arg("watched"),
          py::arg("attributes"),
          "Hands over the text routines the one pass over object cells stands for, and the names it watches.");
}

}  // namespace zentrim::functions_native
