// `expand_tabs` over a caller's object column of texts and nones in one pass,
// as the text lifting gives it: the route copies the texts into a
// fixed-width array (a none written "None"), weighs the widest expansion,
// runs numpy's expandtabs over the copy and puts none back into the none
// cells (a column too uneven for one copy: one copy per run of like length,
// each weighed on its own); here each text is expanded by the host's own
// method and the result built directly.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/held_texts.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/cell_ops.hpp"
#include "functions_native/text_cells/cell_results.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

// The tabs among the first `length` characters of `text`.
Size tabs_in(PyObject* text, Py_ssize_t length) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Size tabs = 0;
    for (Py_ssize_t i = 0; i < length; ++i) tabs += PyUnicode_READ(kind, data, i) == '\t' ? 1 : 0;
    return tabs;
}

// A run of like length, as the route reads a column too uneven for one
// copy: its cells, the widest expansion its own copy bounds, and that
// copy's width (its longest text without trailing NULs, at least one).
struct TabRun {
    Size cells = 0;
    Size widest = 0;
    Size chars = 1;
};

int bit_length(Size value) { return value == 0 ? 0 : 64 - __builtin_clzll(value); }

// The route over a column too uneven for one copy hands the routine one
// copy per run of like length (the bit length of each cell's length, none
// as its text "None", the runs in the order each is first met), and each
// copy is weighed on its own: `check(cells, widest, held)` per run, in that
// order. The cells are exact texts and nones, read before any code runs.
void check_runs(PyArrayObject* array, npy_intp count, Py_ssize_t tab_size, const py::object& check) {
    static constexpr Size kNoneLength = 4;
    std::array<int, 65> run_of{};
    run_of.fill(-1);
    std::vector<TabRun> runs;
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        Size length = kNoneLength;
        Size kept = kNoneLength;
        Size expanded = kNoneLength;
        if (!cells::is_none(item)) {
            length = static_cast<Size>(PyUnicode_GET_LENGTH(item));
            const Py_ssize_t kept_units = cells::kept_length(item);
            kept = static_cast<Size>(kept_units);
            expanded = saturating_add(kept, saturating_mul(tabs_in(item, kept_units), static_cast<Size>(tab_size - 1)));
        }
        int& at = run_of[static_cast<std::size_t>(bit_length(length))];
        if (at < 0) {
            at = static_cast<int>(runs.size());
            runs.emplace_back();
        }
        TabRun& run = runs[static_cast<std::size_t>(at)];
        run.cells += 1;
        run.widest = std::max(run.widest, expanded);
        run.chars = std::max(run.chars, kept);
    }
    for (const TabRun& run : runs) {
        py::object held = py::int_(saturating_mul(run.cells, run.chars));
        steal_or_throw(PyObject_CallFunctionObjArgs(check.ptr(), py::int_(run.cells).ptr(), py::int_(run.widest).ptr(),
                                                    held.ptr(), nullptr));
    }
}

// An object array shaped as `model` holding `results`, taken from them.
py::object object_array(PyArrayObject* model, std::vector<py::object>& results) {
    py::object out = zentrim::plain_array::new_like(model, NPY_OBJECT);
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (std::size_t i = 0; i < results.size(); ++i) Py_XSETREF(slots[i], results[i].release().ptr());
    return out;
}

// Walks the `length` units of `text` with its tabs expanded to `tab_size`
// columns as str.expandtabs expands them, handing each unit of the result
// to `put`; gives the result's length.
template <class Put>
Size expanded_units(const Py_UCS4* text, std::size_t length, Py_ssize_t tab_size, Put&& put) {
    Size column = 0;
    Size written = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const Py_UCS4 unit = text[i];
        if (unit == '\t') {
            if (tab_size <= 0) continue;
            const Size blanks = static_cast<Size>(tab_size) - column % static_cast<Size>(tab_size);
            for (Size b = 0; b < blanks; ++b) put(written++, Py_UCS4{' '});
            column += blanks;
        } else {
            put(written++, unit);
            column = unit == '\n' || unit == '\r' ? 0 : column + 1;
        }
    }
    return written;
}

// `expand_each` of a caller's fixed-width text array (any layout, any
// number of dimensions; it holds no none): the route's copy as wide as its
// longest text, the widest expansion weighed as the route weighs it, and a
// text array as wide as the longest result, each written straight into its
// cell, its units expanded as they are, as numpy's routine expands them.
// None where the pass declines: texts of another layout too uneven for one
// copy (the route reads those as host texts, in runs).
py::object expand_fixed_width(PyArrayObject* array, Py_ssize_t tab_size, const py::object& check) {
    cells::FixedWidthCells cells(array);
    const npy_intp count = cells.count();
    Size width = 1;
    Size given = 0;
    Size widest = 0;
    Size longest = 1;
    for (npy_intp i = 0; i < count; ++i) {
        const cells::FixedWidthCells::Cell read = cells.read(i);
        const auto length = static_cast<std::size_t>(read.length);
        const Py_UCS4* units = read.data;
        Size tabs = 0;
        for (std::size_t j = 0; j < length; ++j) tabs += units[j] == '\t' ? 1 : 0;
        width = std::max<Size>(width, length);
        given = saturating_add(given, length);
        if (tab_size > 1) {
            widest = std::max(widest, saturating_add(length, saturating_mul(tabs, static_cast<Size>(tab_size - 1))));
        }
        // The result's own length, without the NULs a dropped tab can leave at its end.
        Size kept = 0;
        expanded_units(units, length, tab_size, [&kept](Size at, Py_UCS4 unit) {
            if (unit != 0) kept = at + 1;
        });
        longest = std::max(longest, kept);
    }
    if (!zentrim::plain_array::readable_block(array) &&
        !zentrim::settings::fits_fixed_width(static_cast<unsigned long long>(count), width, given)) {
        return py::none();
    }
    if (tab_size > 1) {
        py::object held = py::int_(saturating_mul(static_cast<Size>(count), width));
        steal_or_throw(PyObject_CallFunctionObjArgs(check.ptr(), py::int_(count).ptr(), py::int_(widest).ptr(),
                                                    held.ptr(), nullptr));
        // The check may run code that changes the array.
        if (!cells.unchanged()) return py::none();
    }
    const auto cell_width = static_cast<std::size_t>(longest);
    py::object out = cells::zeroed_unicode_like(array, cell_width);
    auto* written = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = 0; i < count; ++i) {
        const cells::FixedWidthCells::Cell read = cells.read(i);
        const auto length = static_cast<std::size_t>(read.length);
        const Py_UCS4* units = read.data;
        Py_UCS4* cell = written + static_cast<std::size_t>(i) * cell_width;
        // Only NULs lie past the width: the cell's own.
        expanded_units(units, length, tab_size, [cell, cell_width](Size at, Py_UCS4 unit) {
            if (at < cell_width) cell[at] = unit;
        });
    }
    return out;
}

// Each text of the one-dimensional object array `cells` with its tabs
// expanded to `tab_size` columns (its trailing NULs dropped first, as the
// copy drops them, and those of the result, as its cell drops them), none in the none cells: a text array as wide as the
// longest result (at least one) where no cell is none, else an object
// array. The copy the route makes is weighed as it weighs it, and, for a
// `tab_size` above one, `check(cells, widest, held)` is called with the
// widest expansion the route bounds (each text's length and its tabs
// `tab_size - 1` wider) and the characters the copy holds. None where the
// pass declines: anything but a plain, non-empty, one-dimensional object
// array of exact texts and nones, or cells changed under it. A column too
// uneven for one copy is answered as the route answers it in runs of like
// length: each run's copy weighed on its own, every text given held at
// once, and the texts given as host texts unless they come out even.
py::object expand_each(const py::object& cells, Py_ssize_t tab_size, const py::object& check) {
    if (PyArray_CheckExact(cells.ptr())) {
        auto* given = reinterpret_cast<PyArrayObject*>(cells.ptr());
        if (PyArray_TYPE(given) == NPY_UNICODE && PyArray_NDIM(given) > 0 && PyArray_SIZE(given) > 0) {
            return expand_fixed_width(given, tab_size, check);
        }
    }
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1 || PyArray_SIZE(array) == 0) {
        return py::none();
    }
    static constexpr Size kNoneLength = 4;
    const npy_intp count = PyArray_SIZE(array);
    Size width = 1;
    Size given = 0;
    Size widest = 0;
    bool any_none = false;
    {
        auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
        for (npy_intp i = 0; i < count; ++i) {
            PyObject* item = items[i];
            Size length = kNoneLength;
            Size expanded = kNoneLength;
            if (cells::is_none(item)) {
                any_none = true;
            } else if (PyUnicode_CheckExact(item)) {
                length = static_cast<Size>(PyUnicode_GET_LENGTH(item));
                const Py_ssize_t kept = cells::kept_length(item);
                // Only a tab size above one widens a text, and only then is the widest asked.
                if (tab_size > 1) {
                    expanded = saturating_add(static_cast<Size>(kept),
                                              saturating_mul(tabs_in(item, kept), static_cast<Size>(tab_size - 1)));
                }
            } else {
                return py::none();
            }
            width = std::max(width, length);
            given = saturating_add(given, length);
            widest = std::max(widest, expanded);
        }
    }
    // A column too uneven for one fixed-width copy is read by the route in runs of like length, each its
    // own copy, weighed as it is.
    const bool uneven = !zentrim::settings::fits_fixed_width(static_cast<unsigned long long>(count), width, given);
    if (tab_size > 1 && uneven) {
        check_runs(array, count, tab_size, check);
    } else if (tab_size > 1) {
        py::object held = py::int_(saturating_mul(static_cast<Size>(count), width));
        steal_or_throw(PyObject_CallFunctionObjArgs(check.ptr(), py::int_(count).ptr(), py::int_(widest).ptr(),
                                                    held.ptr(), nullptr));
    }
    py::object size = steal_or_throw(PyLong_FromSsize_t(tab_size));
    std::vector<py::object> results(static_cast<std::size_t>(count));
    Py_ssize_t longest = 1;
    Size written_length = 0;
    // With a none among them the results are an object array of the texts
    // themselves, counted against the evaluation's bound as they are made.
    HeldTexts counted(&hold_bytes);
    Size held_bytes = 0;
    const py::str none_text("None");
    for (npy_intp i = 0; i < count; ++i) {
        // Read afresh: the check and the method may run code that changes the array.
        if (PyArray_SIZE(array) != count) return py::none();
        PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
        if (cells::is_none(item)) {
            if (!any_none) return py::none();
            results[static_cast<std::size_t>(i)] = python::borrow(Py_None);
            // The runs' route writes a none as "None" and holds that text too, until it puts none back.
            if (uneven) held_bytes = saturating_add(held_bytes, zentrim::settings::host_text_bytes(none_text.ptr()));
            continue;
        }
        if (!PyUnicode_CheckExact(item)) return py::none();
        py::object held = python::borrow(item);
        py::object kept = cells::prefix(item, cells::kept_length(item));
        py::object expanded =
            steal_or_throw(PyObject_CallMethodOneArg(kept.ptr(), python::interned<"expandtabs">().ptr(), size.ptr()));
        // A tab dropped (a tab size below one) can leave NULs at the end, which the route's cell gives up.
        expanded = cells::prefix(expanded.ptr(), cells::kept_length(expanded.ptr()));
        longest = std::max(longest, PyUnicode_GET_LENGTH(expanded.ptr()));
        written_length = saturating_add(written_length, static_cast<Size>(PyUnicode_GET_LENGTH(expanded.ptr())));
        if (uneven) {
            held_bytes = saturating_add(held_bytes, zentrim::settings::host_text_bytes(expanded.ptr()));
        } else if (any_none && expanded.ptr() != item) {
            counted.add(expanded.ptr());
        }
        results[static_cast<std::size_t>(i)] = std::move(expanded);
    }
    counted.finish();
    // The runs' route holds every text it gave at once, when all are made.
    if (uneven) hold_bytes(held_bytes);
    if (any_none) return object_array(array, results);
    // Expansions too uneven for one fixed-width result: the copy's route gives them itself, the runs' route
    // gives its texts as they are, in an object array.
    if (!zentrim::settings::fits_fixed_width(static_cast<unsigned long long>(count),
                                             static_cast<unsigned long long>(longest), written_length)) {
        return uneven ? object_array(array, results) : py::none();
    }
    py::object out = cells::zeroed_unicode_like(array, static_cast<std::size_t>(longest));
    auto* written = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (std::size_t i = 0; i < results.size(); ++i) {
        cells::write_cell(written + i * static_cast<std::size_t>(longest), static_cast<std::size_t>(longest),
                          results[i].ptr());
    }
    return out;
}

}  // namespace

void register_cell_tabs(py::module_& m) {
    m.def("expand_each", &expand_each, py::arg("cells"), py::arg("tab_size"), py::arg("check"),
          "Each text of a one-dimensional object array of texts and nones, or of a fixed-width text array of any "
          "shape, with its tabs expanded, none for a none, "
          "weighed as the text lifting weighs its copy and check(cells, widest, held) asks of the widest "
          "expansion; None where the pass declines.");
}

}  // namespace zentrim::functions_native
