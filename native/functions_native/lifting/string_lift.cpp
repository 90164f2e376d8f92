// The text lifting: the data made one text array (dates as their texts,
// nones marked), the routine called once, the default put into the none
// cells; a column too uneven for one copy goes to the runs of like length.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "functions_native/lifting/float_texts.hpp"
#include "functions_native/lifting/lifting.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/cell_pass.hpp"
#include "functions_native/text_cells/text_arrays.hpp"
#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "kernels/string_chars.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;
using zentrim::python::is_instance;

namespace zentrim::functions_native {

namespace {

// Replaces each Date or DateTime cell of a one-dimensional object array by
// its date text. Rows of wider arrays are never dates, so they are left alone.
void write_date_texts(const py::object& cells) {
    auto* array = reinterpret_cast<PyArrayObject*>(cells.ptr());
    if (PyArray_NDIM(array) != 1) return;
    const py::object& classes = lifting_bound().date_classes;
    const npy_intp count = PyArray_DIM(array, 0);
    for (npy_intp i = 0; i < count; ++i) {
        // Cells are read through the array each time: strftime() runs user
        // code, and nothing is held across it but our own reference.
        auto* slot = static_cast<PyObject**>(PyArray_GETPTR1(array, i));
        py::object cell = python::borrow(*slot ? *slot : Py_None);
        if (!is_instance(cell, classes)) continue;
        py::object text = cell.attr(python::interned<"strftime">())();
        slot = static_cast<PyObject**>(PyArray_GETPTR1(array, i));
        Py_XSETREF(*slot, text.release().ptr());
    }
}

// A boolean array of the shape of the object array `cells`, marking the cells
// that are none; `any` tells whether one was.
py::object none_mask(const py::object& cells, bool& any) {
    py::object contiguous =
        steal_or_throw(PyArray_FROM_OTF(cells.ptr(), NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
    auto* source = reinterpret_cast<PyArrayObject*>(contiguous.ptr());
    py::object mask = zentrim::plain_array::new_like(source, NPY_BOOL);
    auto* marks = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(mask.ptr())));
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(source));
    const npy_intp count = PyArray_SIZE(source);
    any = false;
    for (npy_intp i = 0; i < count; ++i) {
        const bool is_none = items[i] == nullptr || items[i] == Py_None;
        marks[i] = is_none ? NPY_TRUE : NPY_FALSE;
        any = any || is_none;
    }
    return mask;
}

// numpy's cast makes a number's cell as wide as its type's longest text (32
// for a float): the copy `texts` of the object array `cells` is narrowed to
// the longest text form of its cells, a text counting at its length
// (trailing NULs included), as a copy of texts alone is.
py::object narrowed_texts(const py::object& texts, const py::object& cells) {
    PyArrayObject* array = zentrim::plain_array::plain(texts.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_UNICODE || PyArray_SIZE(array) == 0) return texts;
    const auto from_width = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / 4;
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const auto* from = static_cast<const std::uint32_t*>(PyArray_DATA(array));
    std::size_t width = zentrim::text::longest_text(from, count, from_width);
    py::object contiguous =
        steal_or_throw(PyArray_FROM_OTF(cells.ptr(), NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
    auto* source = reinterpret_cast<PyArrayObject*>(contiguous.ptr());
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(source));
    for (npy_intp i = 0; i < PyArray_SIZE(source); ++i) {
        if (items[i] != nullptr && PyUnicode_Check(items[i])) {
            width = std::max(width, static_cast<std::size_t>(PyUnicode_GET_LENGTH(items[i])));
        }
    }
    width = std::max<std::size_t>(width, 1);
    if (width >= from_width) return texts;
    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    // PyArray_NewFromDescr takes over the reference to descr, also when it fails.
    py::object narrow = steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, descr, PyArray_NDIM(array),
                                                            PyArray_DIMS(array), nullptr, nullptr, 0, nullptr));
    auto* to = static_cast<std::uint32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(narrow.ptr())));
    zentrim::text::copy_texts(from, count, from_width, to, width);
    return narrow;
}

py::object string_lift(const py::object& func, const py::object& default_value, const py::tuple& args,
                       const py::dict& kwargs) {
    const NumpyNames& np = numpy_names();
    py::object data = steal_or_throw(PySequence_GetItem(args.ptr(), 0));
    // An object array of texts and nones: one pass over its cells, no copy.
    if (py::object done = cell_pass(func, default_value, data, args, kwargs)) return done;
    // One text is numpy's text of its own width: no object array, no marks.
    if (PyUnicode_CheckExact(data.ptr())) {
        py::object text = steal_or_throw(PyArray_FromAny(data.ptr(), nullptr, 0, 0, 0, nullptr));
        Caller call(func, args, 1, kwargs);
        py::object result = call(text);
        // A numpy scalar is its own first cell.
        if (PyArray_IsScalar(result.ptr(), Generic)) return result;
        if (is_zero(result.attr(python::interned<"ndim">()))) return first_cell(as_one_cell(result));
        return result;
    }
    bool any_none = false;
    py::object mask;
    py::object texts = plain_unicode_texts(data, sharing_of(func, args));
    bool too_uneven = false;
    if (!texts) {
        texts = plain_object_texts(data, mask, any_none,
                                   [&too_uneven](std::size_t cells, std::size_t width, unsigned long long given) {
                                       too_uneven = !zentrim::settings::fits_fixed_width(cells, width, given);
                                       return !too_uneven;
                                   });
    }
    // Texts and nones too uneven for one copy go to the runs of like length as
    // they are: the route below would copy them and find the same.
    if (too_uneven) return lifting_bound().uneven(func, default_value, data, args, kwargs);
    if (!texts) texts = float_texts(data);
    if (!texts) {
        py::object cells = np.array(data, py::arg("dtype") = "object");
        const bool scalar = PyArray_NDIM(reinterpret_cast<PyArrayObject*>(cells.ptr())) == 0;
        if (scalar) cells = as_one_cell(cells);
        write_date_texts(cells);

        // A scalar is a scalar once more before it is marked and written as text.
        if (scalar) cells = np.array(first_cell(cells), py::arg("dtype") = "object");
        mask = none_mask(cells, any_none);
        // One long text among many short ones would widen every cell of the
        // copy: the routine runs over runs of texts of like length instead.
        if (!fits_object_texts(cells)) return lifting_bound().uneven(func, default_value, cells, args, kwargs);
        texts = narrowed_texts(cells.attr(python::interned<"astype">())("str"), cells);
    }

    Caller call(func, args, 1, kwargs);
    py::object result = call(texts);
    const bool scalar_result = is_zero(result.attr(python::interned<"ndim">()));
    if (scalar_result) result = as_one_cell(result);

    if (any_none) {
        const char* target =
            is_instance(default_value, reinterpret_cast<PyObject*>(&PyUnicode_Type)) ? "str" : "object";
        result = result.attr(python::interned<"astype">())("object");
        if (PyObject_SetItem(result.ptr(), mask.ptr(), default_value.ptr()) < 0) throw py::error_already_set();
        result = result.attr(python::interned<"astype">())(target);
        // Each text of an object result is a host text made of the routine's
        // array, held to the evaluation's end as the cell pass's are.
        if (target[0] == 'o') hold_bytes(object_text_bytes(result.ptr()));
    }
    return scalar_result ? first_cell(result) : result;
}

}  // namespace

void register_text_lifting(py::module_& m) {
    m.def("string_lift", &string_lift, py::arg("func"), py::arg("default"), py::arg("args"), py::arg("kwargs"),
          "Text lifting: dates to texts, call once, put the default into the none cells.");
}

}  // namespace zentrim::functions_native
