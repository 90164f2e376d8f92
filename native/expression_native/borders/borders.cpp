// The border checks and conversions: the validator's instance tests of
// inputs and results, and a result turned into its plain value or list.

#include "expression_native/borders/borders.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/bound.hpp"
#include "common/numpy_api_table.hpp"
#include "common/private_fast.hpp"
#include "common/unreplaced.hpp"
#include "expression_native/borders/border_tools.hpp"
#include "expression_native/borders/flat_lists.hpp"
#include "expression_native/borders/plain_kinds.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native::borders {

namespace {

// Checks and converts values at the engine's borders, telling kinds apart by the types the
// validator bound. Inputs are all validated first, then each vector becomes an array of the
// engine's. A result is validated, then turned into a plain scalar or list: flat arrays are tried
// whole, and what that declines is sanitized cell by cell. bind_value_kinds must run before any
// value beyond the plainest is handled. Bound state is published as a whole new object, so a
// reloaded validator swaps it without touching what earlier callers still refer to.
struct ValueKinds {
    py::object ndarray;
    py::object generic;
    py::object np_array;
    py::object decimal;
    py::object date;
    py::object date_time;
    py::object time_of_day;
    py::object time_format;
};

zentrim::Bound<ValueKinds> bound_kinds("the validator module has not bound its value kinds");

// The reference stays usable across a later binding, since the replaced object is left alive.
const ValueKinds& value_kinds() {
    if (bound_kinds.find() == nullptr) {
        raise_error(PyExc_ImportError, "the validator module has not bound its value kinds");
    }
    return *bound_kinds.find();
}

}  // namespace

// Renewed right after bound_kinds on every binding, so a reloaded validator's types start with a
// fresh object here.
zentrim::Bound<BorderKinds> bound_border_kinds("the validator module has not bound its value kinds");

// Answers false rather than raising while nothing is bound. Heap types are turned away because a
// class written in Python, such as a subclass of ndarray, may define `__class__` to report
// something else.
bool reports_own_class(PyTypeObject* type) {
    if (python::plain_own_class(type)) return true;
    const ValueKinds* kinds = bound_kinds.find();
    if (kinds == nullptr || (type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0) return false;
    return type == reinterpret_cast<PyTypeObject*>(kinds->ndarray.ptr()) ||
           PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(kinds->generic.ptr()));
}

// Compares type pointers, so a subclass such as numpy's matrix gives false and takes the general
// route. Raises ImportError while the kinds are unbound.
bool is_exact_ndarray(py::handle value) {
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(value_kinds().ndarray.ptr());
}

py::handle numpy_generic() { return value_kinds().generic; }

namespace {

// ------------------------------------------------------------------ results

// The steps after the numpy scalar has been unwrapped.
py::object sanitize_plain(py::object value) {
    PyObject* raw = value.ptr();
    // These answers, and those for exact floats below, need no bound kinds. Only exact texts and
    // ints qualify; bool cannot be subclassed, so its plain check is already exact.
    if (raw == Py_None || PyBool_Check(raw) || PyUnicode_CheckExact(raw) || PyLong_CheckExact(raw)) {
        return value;
    }
    if (PyFloat_CheckExact(raw)) {
        // 1.5 stays as it is, while infinity and not-a-number become none.
        return std::isfinite(PyFloat_AS_DOUBLE(raw)) ? value : py::none();
    }
    const ValueKinds& k = value_kinds();
    py::handle bool_type(reinterpret_cast<PyObject*>(&PyBool_Type));
    py::handle str_type(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    py::handle int_type(reinterpret_cast<PyObject*>(&PyLong_Type));
    py::handle float_type(reinterpret_cast<PyObject*>(&PyFloat_Type));
    // Instances of subclasses of str and int are returned as they are, not reduced to the base
    // type.
    if (python::is_instance(value, bool_type, reports_own_class) ||
        python::is_instance(value, str_type, reports_own_class) ||
        python::is_instance(value, int_type, reports_own_class)) {
        return value;
    }
    // The converted Decimal goes on to the float test below instead of returning, so
    // Decimal("NaN") and Decimal("1E400"), which converts to infinity, both end as none.
    if (python::is_instance(value, k.decimal, reports_own_class)) {
        PyObject* converted = PyNumber_Float(raw);
        if (converted == nullptr) throw py::error_already_set();
        value = python::steal(converted);
        // The assignment dropped a reference to the Decimal, so the old pointer may no longer be
        // valid.
        raw = value.ptr();
    }
    if (python::is_instance(value, float_type, reports_own_class)) {
        const double number = PyFloat_AsDouble(raw);
        // -1.0 is also a legitimate number; only a pending Python error makes it a failure.
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return std::isfinite(number) ? value : py::none();
    }
    const py::handle strftime = python::interned<"strftime">();
    // Called without a format, so the bound date classes must supply their own; the time of day
    // below is given the bound one.
    if (python::is_instance(value, k.date, reports_own_class) ||
        python::is_instance(value, k.date_time, reports_own_class)) {
        return python::attribute(value, strftime)();
    }
    if (python::is_instance(value, k.time_of_day, reports_own_class)) {
        return python::attribute(value, strftime)(k.time_format);
    }
    // Any other kind, a dict or a nested list for instance, becomes none without an error.
    return py::none();
}

py::object sanitize_object(py::handle value) {
    PyObject* raw = value.ptr();
    // The common plain values are never numpy scalars: skip the instance test.
    if (raw == Py_None || PyBool_Check(raw) || PyUnicode_CheckExact(raw) || PyLong_CheckExact(raw) ||
        PyFloat_CheckExact(raw)) {
        return sanitize_plain(python::borrow(value));
    }
    if (python::is_instance(value, value_kinds().generic, reports_own_class)) {
        // numpy's text scalar is a host text already: its `item()` copies it
        // through a buffer of numpy's whose failed allocation crashes the
        // host, where the host's own copy raises MemoryError.
        if (PyUnicode_Check(raw)) return sanitize_plain(steal_or_throw(PyUnicode_FromObject(raw)));
        // numpy's float64 derives from the host float but is not exactly one, so it arrives here
        // and `item()` turns it into a host float before the finiteness test.
        const py::handle item = python::interned<"item">();
        return sanitize_plain(python::attribute(value, item)());
    }
    return sanitize_plain(python::borrow(value));
}

// Goes one level deep: [1.0, nan, [2]] gives [1.0, None, None], because an inner list is no
// scalar.
py::list sanitize_each(py::handle iterable) {
    py::list out;
    py::object iterator = python::steal(PyObject_GetIter(iterable.ptr()));
    if (!iterator) throw py::error_already_set();
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
        py::object item = python::steal(next);
        out.append(sanitize_object(item));
    }
    // PyIter_Next returns null both at the end and on failure, and only the pending error tells
    // them apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return out;
}

}  // namespace

py::object new_array(py::handle value) { return value_kinds().np_array(value); }

void bind_value_kinds(py::handle ndarray, py::handle generic, py::handle np_array, py::handle decimal, py::handle date,
                      py::handle date_time, py::handle time_of_day, py::handle time_format, py::handle notes) {
    // Runs before anything is published, so an exception here leaves the earlier kinds in force.
    bind_refusal_notes(notes);
    auto* fresh = new ValueKinds{
        python::borrow(ndarray), python::borrow(generic),   python::borrow(np_array),    python::borrow(decimal),
        python::borrow(date),    python::borrow(date_time), python::borrow(time_of_day), python::borrow(time_format),
    };
    // A second binding (a reloaded validator) replaces the first, which is
    // left alive: callers may still hold values of the old kinds.
    bound_kinds.publish(fresh);
    bound_border_kinds.publish(new BorderKinds());
}

namespace {

struct ValidatorFunctions {
    py::object globals;
    std::vector<std::pair<py::object, py::object>> defined;  // name, function as defined
    // Zero stands for not yet verified; the check below never takes a zero tag as a match.
    std::uint64_t verified_version = 0;
};

zentrim::Bound<ValidatorFunctions> validator_functions("the validator functions are not bound");

}  // namespace

void bind_validator_functions(py::handle globals, py::handle names) {
    auto* fresh = new ValidatorFunctions();
    fresh->globals = python::borrow(globals);
    for (py::handle name : names) {
        py::object key = python::intern_name(python::borrow(name));
        // Null means either a missing name or a failed lookup: throw_if_error passes on the
        // second, and the first becomes a KeyError.
        PyObject* function = PyDict_GetItemWithError(globals.ptr(), key.ptr());
        if (function == nullptr) {
            throw_if_error();
            raise_error(PyExc_KeyError, key);
        }
        // Holding a reference keeps the function's address from being reused by another object,
        // which a comparison by identity relies on.
        fresh->defined.emplace_back(key, python::borrow(function));
    }
    validator_functions.publish(fresh);  // a reloaded validator binds anew
}

bool validator_functions_intact() {
    if (validator_functions.find() == nullptr) return false;
    ValidatorFunctions& v = *validator_functions.find();
    // An unchanged nonzero tag spares the walk over the names. If 41 was verified and a patch
    // moves the tag to 42, every function is compared again; a tag of 0 forces that walk each
    // time.
    const std::uint64_t version = private_fast::dict_tag(v.globals.ptr());
    if (version != 0 && version == v.verified_version) return true;
    for (const auto& [name, function] : v.defined) {
        if (!unreplaced::global(v.globals.ptr(), name.ptr(), function.ptr())) return false;
    }
    // Stores the tag read before the walk, so a change made during it shows as a mismatch next
    // time. A failed walk stores nothing.
    v.verified_version = version;
    return true;
}

py::object sanitize(py::handle value) { return sanitize_object(value); }

py::object internal_array(py::handle value, NumbersRead* numbers) {
    // The tests ask whether an object was made, not whether it is true in Python. Only this first
    // attempt can fill `numbers`.
    if (py::object made = plain_list_array(value, numbers)) return made;
    if (py::object uneven = uneven_text_list(value)) return uneven;
    return new_array(value);
}

py::object to_internal(py::handle value, py::handle vectorial_types, py::handle key) {
    if (!python::is_instance(value, vectorial_types, reports_own_class)) return python::borrow(value);
    (void)key;
    return internal_array(value);
}

namespace {

// Whether the result tables pass a text, none, int and bool as scalars.
bool admits_plain_values(py::handle scalar_types, py::handle vectorial_types) {
    // One sample of each kind must come out as scalar; a single miss turns off the shortcut of
    // check_own_result. Floats are asked about separately there.
    PlainKinds& kinds = result_kinds();
    for (PyObject* sample : {Py_None, Py_True, python::interned<"">().ptr()}) {
        if (kinds.of(sample, scalar_types, vectorial_types) != PlainKinds::scalar) return false;
    }
    py::object zero = steal_or_throw(PyLong_FromLong(0));
    return kinds.of(zero, scalar_types, vectorial_types) == PlainKinds::scalar;
}

py::object external(py::handle value, py::handle vectorial_types, bool take) {
    if (!python::is_instance(value, vectorial_types, reports_own_class)) return sanitize_object(value);
    if (is_exact_ndarray(value)) {
        auto array = python::borrow<py::array>(value);
        if (array.ndim() == 1) {
            py::object result;
            // When convert_flat declines, control falls through to the walk over single cells.
            if (convert_flat(array, result, take)) return result;
        } else if (array.ndim() >= 2) {
            // Each row is an array, which no scalar rule turns into a value.
            return nones(array.shape(0));
        }
    }
    return sanitize_each(value);
}

}  // namespace

py::object to_external(py::handle value, py::handle vectorial_types) { return external(value, vectorial_types, false); }

py::dict check_inputs(py::handle mapping, py::handle scalar_types, py::handle vectorial_types) {
    // Every entry is checked before the first is converted, so a refusal costs no copying.
    validate_mapping(mapping, scalar_types, vectorial_types);
    py::dict out;
    for_each_entry(mapping,
                   [&](py::handle key, py::handle value) { out[key] = to_internal(value, vectorial_types, key); });
    return out;
}

py::object check_result(py::handle value, py::handle scalar_types, py::handle vectorial_types) {
    // A None key marks the value as a result rather than an input.
    validate_value(value, scalar_types, vectorial_types, py::none());
    return to_external(value, vectorial_types);
}

py::object check_own_result(py::object value, py::handle scalar_types, py::handle vectorial_types) {
    // Callers must move the value in: a reference kept elsewhere raises the count to two, and the
    // cells are then not taken. The cast pointer is read only after is_exact_ndarray has confirmed
    // the type.
    auto* array = reinterpret_cast<PyArrayObject*>(value.ptr());
    // The one reference is this one: an array no one else holds, whose
    // cells belong to it alone when it owns its data.
    const bool alone = Py_REFCNT(value.ptr()) == 1 && is_exact_ndarray(value) &&
                       PyArray_CHKFLAGS(array, NPY_ARRAY_OWNDATA) && PyArray_BASE(array) == nullptr;
    // An array that is shared may still use this shortcut; `alone` only decides whether its cells
    // may be given up.
    if (is_exact_ndarray(value) && PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_OBJECT &&
        admits_plain_values(scalar_types, vectorial_types) &&
        python::is_instance(value, vectorial_types, reports_own_class)) {
        // Cells that are all texts, none, ints and bools (and floats, when
        // the tables pass them) pass the check and are their own values: one
        // walk checks and lists them.
        const py::object sample = steal_or_throw(PyFloat_FromDouble(0.0));
        // Floats refused by the tables do not end the shortcut, they only narrow the cells it
        // accepts.
        const bool floats = result_kinds().of(sample, scalar_types, vectorial_types) == PlainKinds::scalar;
        py::object result;
        if (plain_cells(array, alone, floats, result)) return result;
    }
    // Reached when the shortcut does not apply or plain_cells declines; the whole value is then
    // checked before any cell is taken.
    validate_value(value, scalar_types, vectorial_types, py::none());
    return external(value, vectorial_types, alone);
}

}  // namespace zentrim::expression_native::borders
