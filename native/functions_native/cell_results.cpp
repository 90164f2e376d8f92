// The results of the one pass over a caller's object cells (cell_results.hpp).
#include "functions_native/cell_results.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/plain_array.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {

// Turns an object array of exact texts and nones into the array of an operation's results. A
// measuring pass comes first and its Measure, which must start out fresh because the totals are
// added to, drives the rest: the size check for replacements, the output width and the test each
// cell must pass when it is read again. The builders fetch cells one at a time and return an empty
// py::object as soon as one no longer fits what was measured.
bool measure(PyArrayObject* array, Measure& m) {
    // A none counts as four characters in both totals: the cells "ab" and none give a width of 4
    // and a held of 6.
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
    // Never zero, so an array without cells, or with empty texts only, still has a width of one
    // character.
    m.width = static_cast<std::size_t>(std::max<Py_ssize_t>(longest, 1));
    return true;
}

namespace {

// The new array has the shape of `model` in C order, which lets callers address cell i at i *
// width. Its memory is not initialised, so every cell must be written before the array is handed
// out.
py::object unicode_like(PyArrayObject* model, std::size_t width) {
    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    // PyArray_NewFromDescr takes over the reference to descr, also when it fails.
    return steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, descr, PyArray_NDIM(model), PyArray_DIMS(model), nullptr,
                                               nullptr, 0, nullptr));
}

}  // namespace

// Works in two stages: an upper bound from the measured width alone settles most harmless calls,
// and only when that bound is too large are the matches in each cell counted.
void check_replaced(const Call& call, PyArrayObject* array, const Measure& m, PyObject* none_text) {
    const Py_ssize_t old_length = PyUnicode_GET_LENGTH(call.operand);
    const Py_ssize_t new_length = PyUnicode_GET_LENGTH(call.other);
    const auto cells = static_cast<Size>(m.count);
    const auto chars = static_cast<Size>(m.width);
    const auto width = static_cast<Size>(std::max(old_length, new_length));
    const Size growth = new_length > old_length ? static_cast<Size>(new_length - old_length) : 0;
    const Size given = saturating_mul(cells, chars);
    const Size cap = read_size_limit();
    if (cap == kNoBound) return;
    // A text of n characters has at most n + 1 matches, reached when the operand is empty. With 3
    // characters and a growth of 2 per match the bound is 3 + 4 * 2 = 11.
    const Size most = std::max(saturating_add(chars, saturating_mul(chars + 1, growth)), width);
    // The size of the input itself is accepted even above the limit, so a replacement that cannot
    // grow the array passes.
    if (saturating_mul(cells, most) <= std::max(cap, given)) return;
    Size longest = chars;
    if (growth > 0) {
        // The limit's reading may have run code: the cells are read afresh.
        longest = 0;
        // The array may have shrunk or grown since it was measured; the smaller count keeps the
        // index within both.
        const npy_intp count = std::min<npy_intp>(PyArray_SIZE(array), m.count);
        for (npy_intp i = 0; i < count; ++i) {
            PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
            py::object text;
            if (is_none(item)) {
                text = python::borrow(none_text);
            } else if (PyUnicode_CheckExact(item)) {
                text = prefix(item, kept_length(item));
            } else {
                continue;
            }
            // The count is of matches that do not overlap, as a replacement makes them: "aaaa"
            // holds "aa" twice, so a three-character substitute gives 4 + 2 * 1 = 6.
            const Py_ssize_t found = PyUnicode_Count(text.ptr(), call.operand, 0, PY_SSIZE_T_MAX);
            if (found < 0) throw py::error_already_set();
            const Size each = saturating_add(static_cast<Size>(PyUnicode_GET_LENGTH(text.ptr())),
                                             saturating_mul(static_cast<Size>(found), growth));
            longest = std::max(longest, each);
        }
    }
    // In a fixed-width array each cell takes the room of the longest, so one long result is
    // multiplied by the cell count.
    const Size size = saturating_mul(cells, std::max(longest, width));
    if (size <= given || size <= cap || size <= allowed_size(cap, given)) return;
    refuse_size(size, cap);
}

namespace {

// The cell at `i` of `array`, read afresh: the allocations between two cells
// may run a finaliser that changes the array. Null where it no longer holds
// what was measured (a text no wider than the copy, or a none where `none`).
PyObject* cell_at(PyArrayObject* array, const Measure& m, npy_intp i, bool& none) {
    // Must come before the read, since `i` is only known to be in range for the measured count.
    // The pointer returned is borrowed, and callers hold it before running anything that could
    // release it.
    if (PyArray_SIZE(array) != m.count) return nullptr;
    PyObject* item = static_cast<PyObject* const*>(PyArray_DATA(array))[i];
    none = is_none(item);
    // Builders that ignore the `none` flag depend on this: with any_none false, a none that
    // appears later gives null instead of reaching them.
    if (none) return m.any_none ? Py_None : nullptr;
    if (!PyUnicode_CheckExact(item) || static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)) > m.width) return nullptr;
    return item;
}

}  // namespace

// An empty return has two causes: a cell changed, or no none was met, in which case the object
// array is not needed.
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
        // The slot takes over the result's reference, and what it held before is released.
        Py_XSETREF(slots[i], result.release().ptr());
    }
    if (!none_seen) return py::object();
    // With a text default the other results become text too: a count of 2 beside "n/a" ends up as
    // "2".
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
            // Making the result may allocate and let the array drop this text, so a reference is
            // kept until the result exists.
            py::object held = python::borrow(item);
            results.push_back(text_result(call, item, PY_SSIZE_T_MAX));
            longest = std::max(longest, PyUnicode_GET_LENGTH(results.back().ptr()));
        }
        const auto width = static_cast<std::size_t>(longest);
        py::object out = unicode_like(array, width);
        auto* cells = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        // Results of lengths 2, 5 and 3 give a width of 5, with cells starting at characters 0, 5
        // and 10.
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
        // True means the cell is already written and no text object is needed; otherwise the
        // result is made as an object and copied in.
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
        // Fetched after the value is computed, so the pointer is not carried across code that may
        // allocate.
        void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()));
        if (truth) {
            static_cast<npy_bool*>(data)[i] = value != 0 ? NPY_TRUE : NPY_FALSE;
        } else {
            static_cast<std::int64_t*>(data)[i] = value;
        }
    }
    return out;
}

}  // namespace zentrim::functions_native::cells
