// The text lifting's one pass over a caller's object cells (cell_pass.hpp):
// the binding of the passes, and the match of a call to its operation.
//
// The route it shortcuts copies the texts into a fixed-width array as wide as
// the longest (a none written "None"), runs numpy's character routine over
// it and puts the default back into the none cells. The pass computes what
// the routine gives per cell (cell_ops.hpp) and builds the result the route
// would (cell_results.hpp).
#include "functions_native/text_cells/cell_pass.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/unreplaced.hpp"
#include "functions_native/text_cells/cell_ops.hpp"
#include "functions_native/text_cells/cell_results.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "kernels/string_chars.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

using cells::Call;
using cells::Op;
using cells::Pass;

struct CellPasses {
    std::vector<Pass> passes;
    py::object globals;
    std::vector<std::pair<py::object, py::object>> watched;                  // name, original
    std::vector<std::tuple<py::object, py::object, py::object>> attributes;  // owner, name, original
    py::object none_text;                                                    // "None", as the route writes a none
};

// Unbound, every call takes the route through a copy.
zentrim::Bound<CellPasses> g_passes("the cell passes are not bound");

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
        pass.op = cells::op_named(name);
        pass.method = item_of(entry, 3);
        fresh->passes.push_back(std::move(pass));
    }
    fresh->globals = globals;
    // The originals come recorded from the module's import: a binding made
    // again while a name is replaced (a test's spy) still watches the original.
    for (py::handle pair : py::iter(watched)) {
        py::object name = item_of(pair, 0);
        if (!PyUnicode_Check(name.ptr())) raise_format(PyExc_TypeError, "bind_cell_passes: %R is no name", name.ptr());
        fresh->watched.emplace_back(std::move(name), item_of(pair, 1));
    }
    for (py::handle entry : py::iter(attributes)) {
        py::object owner = item_of(entry, 0);
        py::object name = item_of(entry, 1);
        if (!PyUnicode_Check(name.ptr())) raise_format(PyExc_TypeError, "bind_cell_passes: %R is no name", name.ptr());
        fresh->attributes.emplace_back(std::move(owner), std::move(name), item_of(entry, 2));
    }
    fresh->none_text = steal_or_throw(PyUnicode_FromString("None"));
    g_passes.publish(fresh.release());
}

namespace {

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

// The widest padding the pass makes: a wider one (only ever asked for with
// the limit lifted) takes the route, which makes it or fails as it does.
constexpr long long kWidestPadding = 1LL << 24;

// The width of a padding: an exact int no wider than the pass makes.
bool padding_width(PyObject* value, Call& call) {
    if (!PyLong_CheckExact(value)) return false;
    int overflow = 0;
    const long long read = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (read == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || read > kWidestPadding) return false;
    call.width_given = value;
    call.width = static_cast<Py_ssize_t>(std::max(read, -kWidestPadding));
    return true;
}

// The fill of a padding: one character, not NUL (numpy would take it for the cell's end).
bool padding_fill(PyObject* value, Call& call) {
    if (!PyUnicode_CheckExact(value) || PyUnicode_GET_LENGTH(value) != 1 || PyUnicode_READ_CHAR(value, 0) == 0) {
        return false;
    }
    call.fill = value;
    return true;
}

bool match(const CellPasses& bound, const py::object& func, const py::tuple& args, Call& call) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args.ptr());
    for (const Pass& pass : bound.passes) {
        if (pass.routine.ptr() != func.ptr()) continue;
        const auto fixed = static_cast<Py_ssize_t>(pass.fixed.size());
        if (given != 1 + fixed + static_cast<Py_ssize_t>(cells::extra_count(pass.op))) continue;
        bool same = true;
        for (Py_ssize_t i = 0; i < fixed && same; ++i) {
            same = PyTuple_GET_ITEM(args.ptr(), 1 + i) == pass.fixed[static_cast<std::size_t>(i)].ptr();
        }
        if (!same) continue;
        call.pass = &pass;
        PyObject* const* extra = &PyTuple_GET_ITEM(args.ptr(), 1 + fixed);
        // Each argument read by its letter in the operation's row.
        const std::string_view letters = cells::row_of(pass.op).arguments;
        bool bound_seen = false;
        for (std::size_t i = 0; i < letters.size(); ++i) {
            PyObject* value = extra[i];
            bool taken = false;
            switch (letters[i]) {
                case 't':
                    taken = plain_text(value);
                    (call.operand == nullptr ? call.operand : call.other) = value;
                    break;
                case 'b':
                    taken =
                        bound_seen ? slice_bound(value, PY_SSIZE_T_MAX, call.end) : slice_bound(value, 0, call.start);
                    bound_seen = true;
                    break;
                case 'w': taken = padding_width(value, call); break;
                case 'f': taken = padding_fill(value, call); break;
                default: break;
            }
            if (!taken) return false;
        }
        call.settle();
        return true;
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

}  // namespace

py::object cell_pass(const py::object& func, const py::object& default_value, const py::object& data,
                     const py::tuple& args, const py::dict& kwargs) {
    const CellPasses* bound = g_passes.find();
    if (bound == nullptr || !kwargs.empty() || !PyArray_CheckExact(data.ptr())) return py::object();
    auto* given = reinterpret_cast<PyArrayObject*>(data.ptr());
    if (PyArray_NDIM(given) == 0 || PyArray_SIZE(given) == 0) return py::object();
    // A fixed-width text array is read in place, whatever its layout.
    const bool fixed_width = PyArray_TYPE(given) == NPY_UNICODE;
    PyArrayObject* array = fixed_width ? given : zentrim::plain_array::plain(data.ptr());
    if (array == nullptr || (!fixed_width && PyArray_TYPE(array) != NPY_OBJECT)) return py::object();
    Call call;
    if (!match(*bound, func, args, call) || !unreplaced_names(*bound)) return py::object();
    if (fixed_width) return cells::fixed_width_results(call, array);
    cells::Measure m;
    if (!cells::measure(array, m)) return py::object();
    if (call.pass->op == Op::replace) cells::check_replaced(call, array, m, bound->none_text.ptr());
    if (cells::is_padding(call.pass->op)) cells::check_padded(call, m);
    if (!cells::gives_text(call.pass->op)) {
        if (m.any_none) return cells::object_results(call, array, m, default_value, false);
        return cells::value_results(call, array, m);
    }
    // Texts too uneven for one fixed-width array give host texts, as a missing cell does (the route
    // makes no copy of them either).
    const bool uneven = !zentrim::settings::fits_fixed_width(static_cast<unsigned long long>(m.count), m.width,
                                                             static_cast<unsigned long long>(m.held));
    // A padding is as wide as asked whatever its texts: an uneven column's is one text array too.
    if (uneven && !m.any_none && cells::is_padding(call.pass->op)) {
        return cells::as_wide_as_longest(cells::text_results(call, array, m));
    }
    if (m.any_none || uneven) return cells::object_results(call, array, m, default_value, uneven);
    return cells::text_results(call, array, m);
}

namespace {

// The table of the text-cell operations as Python reads it: a tuple of rows
// (name, function, routine, numpy, arguments, gives, form, method).
py::tuple text_cell_table() {
    static constexpr const char* kGives[] = {"text", "integer", "boolean"};
    static constexpr const char* kForms[] = {"kept", "pads", "lengthens"};
    py::tuple rows(cells::kOpRows.size());
    for (std::size_t i = 0; i < cells::kOpRows.size(); ++i) {
        const cells::OpRow& row = cells::kOpRows[i];
        const auto text = [](std::string_view view) { return py::str(view.data(), view.size()); };
        rows[i] =
            py::make_tuple(text(row.name), text(row.function), text(row.routine), text(row.numpy), text(row.arguments),
                           kGives[static_cast<int>(row.gives)], kForms[static_cast<int>(row.form)], row.method);
    }
    return rows;
}

}  // namespace

void register_cell_pass(py::module_& m) {
    m.def("text_cell_table", &text_cell_table,
          "The text-cell operations, one row each: (name, function, routine, numpy, arguments, gives, form, method).");
    m.def("bind_cell_passes", &bind_cell_passes, py::arg("passes"), py::arg("globals"), py::arg("watched"),
          py::arg("attributes"),
          "Hands over the text routines the one pass over object cells stands for, and the names it watches with "
          "their originals: (name, original) in `globals`, (owner, name, original) for attributes.");
}

}  // namespace zentrim::functions_native