// The runs of like length the text lifting splits an object column into when
// it is too uneven for one fixed-width copy: each cell's run read, and each
// run of plain texts and nones written as its text array, in one pass over
// the cells rather than a Python loop and numpy's cast of each run.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "functions_native/lifting/result_sizes.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

// The length a cell is weighed by, as the lifting's runs read it: an exact
// host text its own, none that of its text "None", any other cell kValueText.
constexpr Size kNoneLength = 4;

struct Run {
    std::vector<npy_intp> positions;
    Size longest = 0;
    bool plain = true;  // every cell an exact host text or none
};

int bit_length(Size value) { return value == 0 ? 0 : 64 - __builtin_clzll(value); }

// The text array numpy's cast to "str" makes of the run's cells, all exact
// host texts or nones (none written "None"), as wide as the longest; None
// where a cell is found otherwise.
py::object run_texts(PyObject* const* items, const Run& run) {
    static constexpr Py_UCS4 kNone[] = {'N', 'o', 'n', 'e'};
    const auto width = static_cast<std::size_t>(std::max<Size>(run.longest, 1));
    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    npy_intp count = static_cast<npy_intp>(run.positions.size());
    // PyArray_Zeros takes over the reference to descr, also when it fails.
    py::object texts = steal_or_throw(PyArray_Zeros(1, &count, descr, 0));
    auto* cells = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(texts.ptr())));
    for (std::size_t i = 0; i < run.positions.size(); ++i) {
        PyObject* item = items[run.positions[i]];
        Py_UCS4* cell = cells + i * width;
        if (item == nullptr || item == Py_None) {
            std::copy_n(kNone, kNoneLength, cell);
            continue;
        }
        // A finaliser run by an allocation may have put another cell in place: the run is then cast.
        if (!PyUnicode_CheckExact(item) || static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)) > width) {
            return py::none();
        }
        const Py_ssize_t length = PyUnicode_GET_LENGTH(item);
        if (length > 0 && PyUnicode_AsUCS4(item, cell, static_cast<Py_ssize_t>(width), 0) == nullptr) {
            throw py::error_already_set();
        }
    }
    return texts;
}

// For a plain one-dimensional object array: ([(positions, texts)...],
// missing), a run per bit length of the cells' lengths in the order each is
// first met, its positions an intp array and its texts the text array of its
// cells where all are exact host texts or nones (else None: the caller casts
// them), and `missing` the none cells. None for any other value.
py::object uneven_runs(const py::object& cells) {
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) != 1) return py::none();
    const npy_intp count = PyArray_DIM(array, 0);
    py::object missing = zentrim::plain_array::new_like(array, NPY_BOOL);
    auto* marks = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(missing.ptr())));
    // The allocation above may have run a finaliser: the cells are read from here on, and no code runs below
    // but numpy's allocations and the host's own copies of texts.
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    if (PyArray_DIM(array, 0) != count) return py::none();
    std::array<int, 65> run_of{};
    run_of.fill(-1);
    std::vector<Run> runs;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        const bool none = item == nullptr || item == Py_None;
        marks[i] = none ? NPY_TRUE : NPY_FALSE;
        const bool text = !none && PyUnicode_CheckExact(item);
        const Size length = none ? kNoneLength : text ? static_cast<Size>(PyUnicode_GET_LENGTH(item)) : kValueText;
        int& at = run_of[static_cast<std::size_t>(bit_length(length))];
        if (at < 0) {
            at = static_cast<int>(runs.size());
            runs.emplace_back();
        }
        Run& run = runs[static_cast<std::size_t>(at)];
        run.positions.push_back(i);
        run.longest = std::max(run.longest, length);
        run.plain = run.plain && (none || text);
    }
    py::list out;
    for (const Run& run : runs) {
        npy_intp size = static_cast<npy_intp>(run.positions.size());
        py::object positions = steal_or_throw(PyArray_SimpleNew(1, &size, NPY_INTP));
        std::copy(run.positions.begin(), run.positions.end(),
                  static_cast<npy_intp*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(positions.ptr()))));
        out.append(py::make_tuple(positions, run.plain ? run_texts(items, run) : py::none()));
    }
    return py::make_tuple(out, missing);
}

}  // namespace

void register_uneven_runs(py::module_& m) {
    m.def("uneven_runs", &uneven_runs, py::arg("cells"),
          "The runs of like length of a one-dimensional object array's cells, each its positions and the text "
          "array of its cells where all are texts or nones, and the none cells; None for any other value.");
}

}  // namespace zentrim::functions_native
