// The positions of a text in each cell of a caller's object array (or
// fixed-width text array, read where it lies) and
// whether a pattern matches each, in one pass: what `index`, `rindex` and
// `match` give cell by cell. Texts and nones are answered here; any other
// cell, and a text the search misses (whose per-cell call raises the host's
// error), goes to the per-cell function itself, in the walk's order, so one
// odd cell costs one call, not the column.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/python_ref.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/cell_pieces.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

// The answers of a pass whose cells answer plain values of one numpy type
// `T` (written to `plain`) where the per-cell function's object, or a none,
// is kept in `answered` (null where the plain value stands).
template <typename T>
struct Answers {
    std::vector<T> plain;
    std::vector<py::object> answered;
    bool any_none = false;
    bool any_other = false;

    explicit Answers(npy_intp count) : plain(static_cast<std::size_t>(count)) {}

    void keep(npy_intp i, py::object value) {
        if (answered.empty()) answered.resize(plain.size());
        answered[static_cast<std::size_t>(i)] = std::move(value);
    }

    // Keeps the per-cell function's `result` where no plain value stands,
    // marking it a none or some other object.
    void keep_result(npy_intp i, py::object result) {
        if (result.is_none()) {
            any_none = true;
        } else {
            any_other = true;
        }
        keep(i, std::move(result));
    }
};

// numpy's array of the walk's list of results: plain values alone an array
// of `type`; with nones among them an object array; with anything else the
// list itself, for numpy's constructor. `object_of` makes a plain value's
// object.
template <typename T, typename ObjectOf>
py::object gathered(PyArrayObject* array, Answers<T>& answers, int type, ObjectOf object_of) {
    const auto count = static_cast<npy_intp>(answers.plain.size());
    if (!answers.any_none && !answers.any_other) {
        py::object out = zentrim::plain_array::new_like(array, type);
        auto* data = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        std::copy(answers.plain.begin(), answers.plain.end(), data);
        return out;
    }
    py::object out =
        answers.any_other ? steal_or_throw(PyList_New(count)) : zentrim::plain_array::new_like(array, NPY_OBJECT);
    auto** slots = answers.any_other
                       ? nullptr
                       : static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        py::object result = answers.answered.empty() || !answers.answered[at] ? object_of(answers.plain[at])
                                                                              : std::move(answers.answered[at]);
        if (answers.any_other) {
            PyList_SET_ITEM(out.ptr(), i, result.release().ptr());
        } else {
            Py_XSETREF(slots[i], result.release().ptr());
        }
    }
    return out;
}

bool plain_object_array(PyArrayObject* array) {
    return array != nullptr && PyArray_TYPE(array) == NPY_OBJECT && PyArray_NDIM(array) == 1 &&
           PyArray_SIZE(array) != 0;
}

// The position of `sought` in `text[start:end]` as the host's find gives it
// (-1 where it does not occur), `direction` 1 the lowest, -1 the highest; the
// bounds count from the end where negative and are clamped to the text.
Py_ssize_t find_in(const Py_UCS4* text, Py_ssize_t length, const std::u32string& sought, Py_ssize_t start,
                   Py_ssize_t end, int direction) {
    if (end > length) {
        end = length;
    } else if (end < 0) {
        end = std::max<Py_ssize_t>(end + length, 0);
    }
    if (start < 0) start = std::max<Py_ssize_t>(start + length, 0);
    const auto wanted = static_cast<Py_ssize_t>(sought.size());
    if (end - start < wanted) return -1;
    if (wanted == 0) return direction > 0 ? start : end;
    const auto* first = reinterpret_cast<const char32_t*>(text) + start;
    const auto* last = reinterpret_cast<const char32_t*>(text) + end;
    if (direction > 0) {
        // The C library's wide search for the first code point (a wide
        // character is a UCS4 code point here), then the rest compared.
        static_assert(sizeof(wchar_t) == sizeof(char32_t));
        const auto head = static_cast<wchar_t>(sought[0]);
        const auto rest = static_cast<std::size_t>(wanted - 1);
        const auto* from = reinterpret_cast<const wchar_t*>(first);
        const auto* end_at = reinterpret_cast<const wchar_t*>(last) - rest;
        while (from < end_at) {
            const wchar_t* hit = std::wmemchr(from, head, static_cast<std::size_t>(end_at - from));
            if (hit == nullptr) return -1;
            if (rest == 0 || std::wmemcmp(hit + 1, reinterpret_cast<const wchar_t*>(sought.data()) + 1, rest) == 0) {
                return start + (hit - reinterpret_cast<const wchar_t*>(first));
            }
            from = hit + 1;
        }
        return -1;
    }
    const auto* at = std::find_end(first, last, sought.begin(), sought.end());
    return at == last ? -1 : start + (at - first);
}

// The per-cell function's answer for cell `i` (`element`), weighed as the
// walk weighs it: an int within 64 bits kept as a plain index, any other
// object as it is.
void answer_by_call(const py::object& one, PyObject* element, const py::tuple& args, const py::dict& kwargs,
                    GatheredSize& weighed, Answers<std::int64_t>& answers, npy_intp i) {
    py::object result = cells::per_cell(one, element, args, kwargs);
    weighed.add(element, result.ptr());
    int overflow = 0;
    const long long value = PyLong_CheckExact(result.ptr()) ? PyLong_AsLongLongAndOverflow(result.ptr(), &overflow) : 0;
    if (PyLong_CheckExact(result.ptr()) && overflow == 0) {
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        answers.plain[static_cast<std::size_t>(i)] = value;
        return;
    }
    answers.keep_result(i, std::move(result));
}

// find_cells over a fixed-width text array: each cell read where it lies and
// searched there; a cell without the text sought (or one numpy's scalar
// alone can read) goes to the per-cell function as numpy's text scalar, the
// element the walk hands it.
py::object find_fixed(cells::FixedWidthCells& fixed, const py::object& cells, const py::object& sought,
                      Py_ssize_t start, Py_ssize_t end, int direction, const py::object& one, const py::tuple& args,
                      const py::dict& kwargs) {
    const std::u32string wanted = [&] {
        std::u32string chars(static_cast<std::size_t>(PyUnicode_GET_LENGTH(sought.ptr())), U'\0');
        if (!chars.empty() && PyUnicode_AsUCS4(sought.ptr(), reinterpret_cast<Py_UCS4*>(chars.data()),
                                               static_cast<Py_ssize_t>(chars.size()), 0) == nullptr) {
            throw py::error_already_set();
        }
        return chars;
    }();
    const npy_intp count = fixed.count();
    GatheredSize weighed(cells, args, kwargs);
    Answers<std::int64_t> answers(count);
    for (npy_intp i = 0; i < count; ++i) {
        // A per-cell call runs code that may change the array.
        if (!fixed.unchanged()) return py::none();
        const cells::FixedWidthCells::Cell cell = fixed.read(i);
        if (cell.valid()) {
            const Py_ssize_t found = find_in(cell.data, cell.length, wanted, start, end, direction);
            if (found >= 0) {
                answers.plain[static_cast<std::size_t>(i)] = found;
                weighed.add_none(0, 0);
                continue;
            }
        }
        py::object element = fixed.scalar(i);
        answer_by_call(one, element.ptr(), args, kwargs, weighed, answers, i);
    }
    weighed.finish();
    // The last call, or the weighing, may have changed the array the result is shaped after.
    if (!fixed.unchanged()) return py::none();
    return gathered(fixed.array(), answers, NPY_INT64,
                    [](std::int64_t value) { return steal_or_throw(PyLong_FromLongLong(value)); });
}

// match_cells over a fixed-width text array: each cell's text handed to the
// matcher as a host text (the per-cell function casts numpy's scalar to one);
// a cell numpy's scalar alone can read goes to the per-cell function.
py::object match_fixed(cells::FixedWidthCells& fixed, const py::object& cells, const py::object& make_matcher,
                       const py::object& one, const py::tuple& args, const py::dict& kwargs) {
    const npy_intp count = fixed.count();
    GatheredSize weighed(cells, args, kwargs);
    Answers<npy_bool> answers(count);
    py::object matcher;
    for (npy_intp i = 0; i < count; ++i) {
        // The matcher and a per-cell call run code that may change the array.
        if (!fixed.unchanged()) return py::none();
        const cells::FixedWidthCells::Cell cell = fixed.read(i);
        if (cell.valid()) {
            py::object text = cells::FixedWidthCells::text(cell);
            if (!matcher) matcher = make_matcher();
            const bool truth = !steal_or_throw(PyObject_CallOneArg(matcher.ptr(), text.ptr())).is_none();
            answers.plain[static_cast<std::size_t>(i)] = truth ? NPY_TRUE : NPY_FALSE;
            weighed.add_none(0, 0);
            continue;
        }
        py::object element = fixed.scalar(i);
        py::object result = cells::per_cell(one, element.ptr(), args, kwargs);
        weighed.add(element.ptr(), result.ptr());
        if (PyBool_Check(result.ptr())) {
            answers.plain[static_cast<std::size_t>(i)] = result.ptr() == Py_True ? NPY_TRUE : NPY_FALSE;
            continue;
        }
        answers.keep_result(i, std::move(result));
    }
    weighed.finish();
    // The last call, or the weighing, may have changed the array the result is shaped after.
    if (!fixed.unchanged()) return py::none();
    return gathered(fixed.array(), answers, NPY_BOOL,
                    [](npy_bool value) { return python::borrow(value != 0 ? Py_True : Py_False); });
}

// The lowest (`direction` 1) or highest (-1) position of `sought` within
// `start:end` of each exact text cell of the one-dimensional object array
// `cells`, none in the none cells, and `one(cell, *args, **kwargs)` for any
// other cell and for a text that does not hold `sought` (the per-cell
// function raises there, as the host's own search does), in the walk's
// order, the results weighed as the walk weighs them: an int64 array, an
// object array of ints and nones, or the list of results where one is
// neither; a fixed-width text array goes to find_fixed. None where the pass
// declines: anything but a plain, non-empty, one-dimensional object array
// or a non-empty one-dimensional text array, or cells taken away under it.
py::object find_cells(const py::object& cells, const py::object& sought, Py_ssize_t start, Py_ssize_t end,
                      int direction, const py::object& one, const py::tuple& args, const py::dict& kwargs) {
    if (!PyUnicode_CheckExact(sought.ptr()) || (direction != 1 && direction != -1)) return py::none();
    cells::FixedWidthCells fixed;
    if (fixed.open(cells.ptr())) return find_fixed(fixed, cells, sought, start, end, direction, one, args, kwargs);
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (!plain_object_array(array)) return py::none();
    const npy_intp count = PyArray_SIZE(array);
    GatheredSize weighed(cells, args, kwargs);
    Answers<std::int64_t> answers(count);
    for (npy_intp i = 0; i < count; ++i) {
        // Read afresh: a per-cell call, or weighing a result (which may read
        // the limit), may run code that changes the array.
        if (PyArray_SIZE(array) != count) return py::none();
        PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
        if (item == nullptr) item = Py_None;
        if (item == Py_None) {
            answers.any_none = true;
            answers.keep(i, python::borrow(Py_None));
            weighed.add(item, Py_None);
            continue;
        }
        if (PyUnicode_CheckExact(item)) {
            const Py_ssize_t found = PyUnicode_Find(item, sought.ptr(), start, end, direction);
            if (found == -2) throw py::error_already_set();
            if (found >= 0) {
                answers.plain[static_cast<std::size_t>(i)] = found;
                // An int weighs one, as a none does.
                weighed.add_none(given_size(item), held_size(item));
                continue;
            }
        }
        py::object held = python::borrow(item);
        answer_by_call(one, item, args, kwargs, weighed, answers, i);
    }
    weighed.finish();
    // The last call, or the weighing, may have changed the array the result is shaped after.
    if (PyArray_SIZE(array) != count) return py::none();
    return gathered(array, answers, NPY_INT64,
                    [](std::int64_t value) { return steal_or_throw(PyLong_FromLongLong(value)); });
}

// Whether `matcher` (made by `make_matcher()` at the first text cell, as the
// cell by cell calls compile the pattern at their first text) matches each
// exact text cell of the one-dimensional object array `cells`; false in the
// none cells; `one(cell, *args, **kwargs)` for any other cell, in the walk's
// order, the results weighed as the walk weighs them: a bool array, or as
// numpy's constructor gathers the results where one is no bool; a
// fixed-width text array goes to match_fixed. None where the pass declines:
// anything but a plain, non-empty, one-dimensional object array or a
// non-empty one-dimensional text array, or cells taken away under it.
py::object match_cells(const py::object& cells, const py::object& make_matcher, const py::object& one,
                       const py::tuple& args, const py::dict& kwargs) {
    cells::FixedWidthCells fixed;
    if (fixed.open(cells.ptr())) return match_fixed(fixed, cells, make_matcher, one, args, kwargs);
    PyArrayObject* array = zentrim::plain_array::plain(cells.ptr());
    if (!plain_object_array(array)) return py::none();
    const npy_intp count = PyArray_SIZE(array);
    GatheredSize weighed(cells, args, kwargs);
    Answers<npy_bool> answers(count);
    py::object matcher;
    for (npy_intp i = 0; i < count; ++i) {
        // Read afresh: a match allocates what the garbage collector tracks,
        // and a collection may run a finaliser; a per-cell call runs code.
        if (PyArray_SIZE(array) != count) return py::none();
        PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
        if (item == nullptr) item = Py_None;
        if (item == Py_None || PyUnicode_CheckExact(item)) {
            py::object held = python::borrow(item);
            bool truth = false;
            if (item != Py_None) {
                if (!matcher) matcher = make_matcher();
                truth = !steal_or_throw(PyObject_CallOneArg(matcher.ptr(), item)).is_none();
            }
            answers.plain[static_cast<std::size_t>(i)] = truth ? NPY_TRUE : NPY_FALSE;
            // A bool weighs one, as a none does.
            weighed.add_none(given_size(item), held_size(item));
            continue;
        }
        py::object held = python::borrow(item);
        py::object result = cells::per_cell(one, item, args, kwargs);
        weighed.add(item, result.ptr());
        if (PyBool_Check(result.ptr())) {
            answers.plain[static_cast<std::size_t>(i)] = result.ptr() == Py_True ? NPY_TRUE : NPY_FALSE;
            continue;
        }
        answers.keep_result(i, std::move(result));
    }
    weighed.finish();
    // The last call, or the weighing, may have changed the array the result is shaped after.
    if (PyArray_SIZE(array) != count) return py::none();
    return gathered(array, answers, NPY_BOOL,
                    [](npy_bool value) { return python::borrow(value != 0 ? Py_True : Py_False); });
}

}  // namespace

void register_cell_search(py::module_& m) {
    m.def("find_cells", &find_cells, py::arg("cells"), py::arg("sought"), py::arg("start"), py::arg("end"),
          py::arg("direction"), py::arg("one"), py::arg("args"), py::arg("kwargs"),
          "The lowest (direction 1) or highest (-1) position of sought within start:end of each text of a "
          "one-dimensional object array, none for a none and one(cell, *args, **kwargs) for any other cell and "
          "any text that does not hold it, weighed as the cell by cell walk weighs them: an array, or the list of "
          "results where one is neither an int nor none; None where the pass declines.");
    m.def("match_cells", &match_cells, py::arg("cells"), py::arg("make_matcher"), py::arg("one"), py::arg("args"),
          py::arg("kwargs"),
          "Whether make_matcher() (called at the first text) matches each text of a one-dimensional object array, "
          "false for a none and one(cell, *args, **kwargs) for any other cell, weighed as the cell by cell walk "
          "weighs them: an array, or the list of results where one is no bool; None where the pass declines.");
}

}  // namespace zentrim::functions_native
