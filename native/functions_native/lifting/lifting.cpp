// The three ways of lifting a library function over its first argument
// (module zentrim.sdk.engines.expression.functions._native).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#define ZENTRIM_NUMPY_IMPORT_ARRAY
#include "functions_native/lifting/arity.hpp"
#include "functions_native/lifting/float_texts.hpp"
#include "functions_native/text_cells/cell_pass.hpp"
#include "functions_native/lifting/whole_array.hpp"
#include "common/capi_checked.hpp"
#include "common/bound.hpp"
#include "common/exact_double.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/stack_room.hpp"
#include "kernels/invalid_cells.hpp"
#include "kernels/string_chars.hpp"
#include "functions_native/lifting/result_sizes.hpp"
#include "functions_native/text_cells/text_arrays.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;
using zentrim::truth;
using zentrim::python::is_instance;

namespace zentrim::functions_native {

namespace {

// ----------------------------------------------------------------------------
// Objects of numpy, pandas and the date service, looked up once.

struct NumpyNames {
    py::object array;
    py::object isnan;
    py::object isinf;
    py::object float64;
    py::object list_or_array;  // (list, numpy.ndarray), one instance test
    py::object ndarray;
};

// numpy's functions, pandas' numeric coercion and the kit's date classes,
// handed over by the framework module when it is imported.
struct BoundObjects {
    NumpyNames numpy;
    py::object to_numeric;
    py::object date_classes;  // (Date, DateTime)
    py::object uneven;        // a text routine over an object array too uneven for one copy
};

zentrim::Bound<BoundObjects> g_bound("the lifting framework is not bound");

const BoundObjects& bound() { return g_bound.get(); }

const NumpyNames& numpy_names() { return bound().numpy; }
const py::object& to_numeric() { return bound().to_numeric; }
const py::object& date_classes() { return bound().date_classes; }

py::object bound_item(const py::dict& objects, const char* role) { return python::bound_item(objects.ptr(), role); }

}  // namespace

void bind_lifting(const py::dict& objects) {
    py::object ndarray = bound_item(objects, "ndarray");
    py::tuple pair = py::make_tuple(python::borrow(reinterpret_cast<PyObject*>(&PyList_Type)), ndarray);
    auto* fresh = new BoundObjects{
        NumpyNames{bound_item(objects, "array"), bound_item(objects, "isnan"), bound_item(objects, "isinf"),
                   bound_item(objects, "float64"), pair, ndarray},
        bound_item(objects, "to_numeric"), bound_item(objects, "date_classes"), bound_item(objects, "uneven")};
    g_bound.publish(fresh);
    bind_size_limit(bound_item(objects, "limit"), bound_item(objects, "refuse"), bound_item(objects, "allowed"),
                    bound_item(objects, "given"), bound_item(objects, "hold"));
    bind_introspection(objects["signature"], objects["parameter"], objects["iskeyword"]);
}

namespace {

// ----------------------------------------------------------------------------
// Small helpers over the CPython API.

bool is_zero(const py::handle& value) {
    py::int_ zero(0);
    const int result = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_EQ);
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// value.reshape(value.size): a scalar or 0-d result handled as a one-cell array.
py::object as_one_cell(const py::object& value) {
    return value.attr(python::interned<"reshape">())(value.attr(python::interned<"size">()));
}

py::object first_cell(const py::object& value) { return steal_or_throw(PySequence_GetItem(value.ptr(), 0)); }

// Calls func(first, *rest, **kwargs) through vectorcall; the arguments after
// the first are laid out once and reused for every call.
class Caller {
public:
    Caller(py::handle func, const py::tuple& rest, Py_ssize_t rest_start, const py::dict& kwargs) : func_(func) {
        // Slot 0 is scratch space that vectorcall may borrow.
        stack_.push_back(nullptr);
        stack_.push_back(nullptr);
        const Py_ssize_t count = py::len(rest);
        for (Py_ssize_t i = rest_start; i < count; ++i) stack_.push_back(PyTuple_GET_ITEM(rest.ptr(), i));
        positional_ = static_cast<Py_ssize_t>(stack_.size()) - 1;
        if (!kwargs.empty()) {
            py::list names;
            for (auto item : kwargs) {
                names.append(item.first);
                keep_.push_back(python::borrow(item.second));
                stack_.push_back(item.second.ptr());
            }
            kwnames_ = py::tuple(names);
        }
        rest_ = rest;
    }

    py::object operator()(const py::handle& first) {
        // The interpreter's own limit only bounds this when it is left near its
        // default: raised high, or on a thread with a small stack, lifted
        // functions that call each other would run the C stack out long
        // before it. The stack actually left keeps that recursion a
        // RecursionError, whatever the limit is set to.
        if (!zentrim::stack::room_left(kStackReserve)) {
            raise_error(PyExc_RecursionError, "maximum recursion depth exceeded while lifting a library function");
        }
        stack_[1] = first.ptr();
        if (Py_EnterRecursiveCall(" while lifting a library function")) throw py::error_already_set();
        PyObject* result = PyObject_Vectorcall(func_.ptr(), stack_.data() + 1,
                                               static_cast<size_t>(positional_) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                               kwnames_ ? kwnames_.ptr() : nullptr);
        Py_LeaveRecursiveCall();
        stack_[1] = nullptr;
        return steal_or_throw(result);
    }

private:
    // Stack kept free below a lifted call: room for the Python frames and
    // numpy calls of one more level and for unwinding the error.
    static constexpr std::size_t kStackReserve = 256 * 1024;

    py::handle func_;
    py::object rest_;               // keeps the borrowed positional arguments alive
    std::vector<py::object> keep_;  // keeps the borrowed keyword values alive
    std::vector<PyObject*> stack_;
    Py_ssize_t positional_ = 1;
    py::object kwnames_;
};

bool is_plain_double_array(const py::handle& value) { return zentrim::plain_array::plain_of(value.ptr(), NPY_DOUBLE); }

// ----------------------------------------------------------------------------
// Element-wise lifting.

py::object lift(const py::object& func, const py::object& value, const py::tuple& args, const py::dict& kwargs) {
    check_arguments(func, 1 + py::len(args), py::len(kwargs));

    const NumpyNames& np = numpy_names();
    Caller call(func, args, 0, kwargs);
    if (!is_instance(value, np.list_or_array)) return call(value);
    if (!is_instance(value, np.ndarray)) raise_error(PyExc_ValueError, "Input value must be a a NumPy array.");

    // A function bound with a whole-array implementation hands the array to
    // it first; it answers None where the element-wise calls must run.
    if (py::object whole = whole_array_of(func)) {
        py::object answer = whole(value, args, kwargs);
        if (!answer.is_none()) return answer;
    }

    // Iterating the array is what a Python for-loop does: one element per
    // index of the first axis, numpy scalars for 1-D cells, rows otherwise.
    py::list results;
    GatheredSize gathered(value, args, kwargs);
    // The texts the calls made stay held where numpy gathers them into an
    // object array (a none among them): counted against the evaluation's
    // bound then, as the passes that stand for this walk count theirs. A cell
    // of an object array given back as it is is no new text.
    const bool own_cells = PyArray_TYPE(reinterpret_cast<PyArrayObject*>(value.ptr())) == NPY_OBJECT;
    Size made = 0;
    py::object iterator = steal_or_throw(PyObject_GetIter(value.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        py::object element = python::steal(raw);
        py::object result = call(element);
        gathered.add(element.ptr(), result.ptr());
        if (PyUnicode_Check(result.ptr()) && !(own_cells && result.ptr() == element.ptr())) {
            made = saturating_add(made, zentrim::settings::host_text_bytes(result.ptr()));
        }
        results.append(result);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    gathered.finish();
    if (gathered.uneven()) {
        py::object out = object_cells(results);
        hold_bytes(made);
        return out;
    }
    py::object out = np.array(results);
    if (PyArray_Check(out.ptr()) && PyArray_TYPE(reinterpret_cast<PyArrayObject*>(out.ptr())) == NPY_OBJECT) {
        hold_bytes(made);
    }
    return out;
}

// ----------------------------------------------------------------------------
// Numeric lifting.

// Repairs a C-contiguous float64 result in one pass where the default's
// conversion is plain (the result itself when no cell is invalid); returns an
// empty object when the general route must run.
py::object repair_doubles(const py::object& result, bool coerce_inf, const py::object& default_value) {
    auto* array = reinterpret_cast<PyArrayObject*>(result.ptr());
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const auto* data = static_cast<const double*>(PyArray_DATA(array));
    std::vector<std::uint8_t> mask(count);
    const std::size_t marked = functions::mark_invalid(data, count, coerce_inf, mask.data());
    if (marked == 0) return result;

    double replacement = 0.0;
    if (zentrim::exact_double(default_value, replacement)) {
        // The target type is float: astype("float") then the masked write.
        py::object out = zentrim::plain_array::new_like(array, NPY_DOUBLE);
        functions::copy_replacing(data, count, mask.data(), replacement,
                                  static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()))));
        return out;
    }
    if (default_value.is_none() || PyUnicode_CheckExact(default_value.ptr())) {
        // numpy's isnan refuses these, so the target type is object: Python
        // floats in the valid cells, the default itself in the others.
        py::object out = zentrim::plain_array::new_like(array, NPY_OBJECT);
        auto** cells = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        for (std::size_t i = 0; i < count; ++i) {
            PyObject* cell = nullptr;
            if (mask[i]) {
                cell = default_value.ptr();
                Py_INCREF(cell);
            } else {
                cell = PyFloat_FromDouble(data[i]);
                if (cell == nullptr) throw py::error_already_set();
            }
            Py_XSETREF(cells[i], cell);
        }
        return out;
    }
    return py::object();
}

py::object repair_generic(py::object result, const py::object& coerce_inf, const py::object& default_value) {
    const NumpyNames& np = numpy_names();
    py::object mask = np.isnan(result);
    if (truth(coerce_inf)) mask = steal_or_throw(PyNumber_Or(mask.ptr(), np.isinf(result).ptr()));
    if (!truth(mask.attr(python::interned<"any">())())) return result;

    // Only whether numpy's isnan takes the default matters, not its answer.
    const char* target = "float";
    py::object probe = python::steal(PyObject_CallOneArg(np.isnan.ptr(), default_value.ptr()));
    if (!probe) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        target = "object";
    }
    py::object repaired = result.attr(python::interned<"astype">())(target);
    if (PyObject_SetItem(repaired.ptr(), mask.ptr(), default_value.ptr()) < 0) throw py::error_already_set();
    return repaired;
}

py::object float_lift(const py::object& func, const py::object& coerce_inf, const py::object& default_value,
                      const py::tuple& args, const py::dict& kwargs) {
    const NumpyNames& np = numpy_names();
    py::object data = steal_or_throw(PySequence_GetItem(args.ptr(), 0));
    py::object value = to_numeric()(data, py::arg("errors") = "coerce");

    Caller call(func, args, 1, kwargs);
    py::object result = call(value);
    if (is_instance(result, reinterpret_cast<PyObject*>(&PyFloat_Type))) {
        result = np.float64(result);
    }
    const bool scalar = is_zero(result.attr(python::interned<"ndim">()));
    if (scalar) result = as_one_cell(result);

    if (is_plain_double_array(result)) {
        py::object repaired = repair_doubles(result, truth(coerce_inf), default_value);
        if (repaired) return scalar ? first_cell(repaired) : repaired;
    }
    result = repair_generic(result, coerce_inf, default_value);
    return scalar ? first_cell(result) : result;
}

// ----------------------------------------------------------------------------
// Text lifting.

// Replaces each Date or DateTime cell of a one-dimensional object array by
// its date text. Rows of wider arrays are never dates, so they are left alone.
void write_date_texts(const py::object& cells) {
    auto* array = reinterpret_cast<PyArrayObject*>(cells.ptr());
    if (PyArray_NDIM(array) != 1) return;
    const py::object& classes = date_classes();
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
    if (too_uneven) return bound().uneven(func, default_value, data, args, kwargs);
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
        if (!fits_object_texts(cells)) return bound().uneven(func, default_value, cells, args, kwargs);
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

void register_lifting(py::module_& m) {
    m.def("bind_lifting", &bind_lifting, py::arg("objects"), "Hands over the objects the lifting reads, by role.");
    if (_import_array() < 0) throw py::error_already_set();
    m.def("lift", &lift, py::arg("func"), py::arg("value"), py::arg("args"), py::arg("kwargs"),
          "Element-wise lifting of func over the first axis of value.");
    m.def("float_lift", &float_lift, py::arg("func"), py::arg("coerce_inf"), py::arg("default"), py::arg("args"),
          py::arg("kwargs"), "Numeric lifting: coerce, call once, repair invalid cells.");
    m.def("string_lift", &string_lift, py::arg("func"), py::arg("default"), py::arg("args"), py::arg("kwargs"),
          "Text lifting: dates to texts, call once, put the default into the none cells.");
}

}  // namespace zentrim::functions_native
