// The sizes the lifting weighs its results by, against the repetition limit.

#include "functions_native/lifting/result_sizes.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"

namespace py = pybind11;

namespace zentrim::functions_native {

namespace {

// limit(): the size limit at this moment, or None; refuse(size, cap): raises
// the limit's MemoryError in the operator's words.
struct SizeLimit {
    py::object limit;
    py::object refuse;
    py::object allowed;
    py::object given;  // given(value): whether value is data given
    py::object hold;   // hold(bytes): host texts made, counted against the evaluation's bound
};

zentrim::Bound<SizeLimit> g_limit("the lifting framework is not bound");

// A size Python answered, as a Size: one past 64 bits is no bound at all.
Size as_size(const py::object& number) {
    const Size value = PyLong_AsUnsignedLongLong(number.ptr());
    if (value == static_cast<Size>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        return kNoBound;
    }
    return value;
}

}  // namespace

void bind_size_limit(py::object limit, py::object refuse, py::object allowed, py::object given, py::object hold) {
    g_limit.publish(
        new SizeLimit{std::move(limit), std::move(refuse), std::move(allowed), std::move(given), std::move(hold)});
}

void hold_bytes(Size bytes) {
    if (bytes == 0) return;
    g_limit.get().hold(py::int_(bytes));
}

Size allowed_size(Size cap, Size given) {
    if (cap == kNoBound) return kNoBound;
    return as_size(g_limit.get().allowed(py::int_(cap), py::int_(given)));
}

void refuse_size(Size size, Size cap) {
    g_limit.get().refuse(py::int_(size), py::int_(cap));
    throw std::logic_error("the size limit's refusal returned");
}

Size saturating_add(Size a, Size b) {
    Size sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kNoBound : sum;
}

Size saturating_mul(Size a, Size b) {
    Size product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kNoBound : product;
}

Size held_size(PyObject* value) {
    if (PyUnicode_Check(value)) return static_cast<Size>(PyUnicode_GET_LENGTH(value));
    if (PyBytes_Check(value)) return static_cast<Size>(PyBytes_GET_SIZE(value));
    if (PyArray_Check(value)) {
        auto* array = reinterpret_cast<PyArrayObject*>(value);
        Size width = 1;
        if (PyArray_TYPE(array) == NPY_UNICODE) width = static_cast<Size>(PyArray_ITEMSIZE(array)) / 4;
        if (PyArray_TYPE(array) == NPY_STRING) width = static_cast<Size>(PyArray_ITEMSIZE(array));
        return saturating_mul(static_cast<Size>(PyArray_SIZE(array)), std::max<Size>(width, 1));
    }
    return 1;
}

Size given_size(PyObject* value) {
    if (PyUnicode_Check(value) || PyBytes_Check(value)) return held_size(value);
    if (PyArray_Check(value)) {
        auto* array = reinterpret_cast<PyArrayObject*>(value);
        const int type = PyArray_TYPE(array);
        if (type == NPY_UNICODE || type == NPY_STRING || type == NPY_OBJECT) return held_size(value);
        return saturating_mul(static_cast<Size>(PyArray_SIZE(array)), kValueText);
    }
    return value == Py_None ? 1 : kValueText;
}

namespace {

// Characters past kValueText of a further argument that is a text, read
// again for each cell; nothing for any other value.
Size written_past(PyObject* value) {
    if (!PyUnicode_Check(value)) return 0;
    const auto length = static_cast<Size>(PyUnicode_GET_LENGTH(value));
    return length > kValueText ? length - kValueText : 0;
}

// written_past of each further argument, none of them (`given_only`) where
// it is data given.
Size written(const py::tuple& args, const py::dict& kwargs, bool given_only) {
    Size sum = 0;
    auto add = [&sum, given_only](const py::handle& value) {
        const Size past = written_past(value.ptr());
        if (past != 0 && given_only && zentrim::truth(g_limit.get().given(value))) return;
        sum = saturating_add(sum, past);
    };
    for (auto arg : args) add(arg);
    for (auto item : kwargs) add(item.second);
    return sum;
}

}  // namespace

void weigh_calls(const py::object& walked, Size cells, const py::tuple& args, const py::dict& kwargs, bool per_call) {
    const Size each = saturating_add(per_call ? kCallCells : 0, written(args, kwargs, false));
    const Size whole = saturating_mul(cells, each);
    if (whole == 0) return;
    if (whole <= kCallFloor) return;
    Size cap = kNoBound;
    try {
        cap = read_size_limit();
    } catch (py::error_already_set& error) {
        // A setting the limit cannot read: the route meets it where it reads
        // the limit, after what it logs before that, as it always has.
        if (!error.matches(PyExc_ValueError)) throw;
        return;
    }
    if (whole <= cap) return;
    // Past the limit, what the caller's own data makes is not weighed: the
    // calls over a column given, and a text given read over a column given.
    const bool walked_given = zentrim::truth(g_limit.get().given(walked));
    const Size calls = per_call && !walked_given ? kCallCells : 0;
    const Size size = saturating_mul(cells, saturating_add(calls, written(args, kwargs, walked_given)));
    if (size <= std::max(cap, kCallFloor)) return;
    Size given = given_size(walked.ptr());
    for (auto arg : args) given = saturating_add(given, held_size(arg.ptr()));
    for (auto item : kwargs) given = saturating_add(given, held_size(item.second.ptr()));
    if (size <= allowed_size(cap, given)) return;
    refuse_size(size, cap);
}

// weigh_calls of the calls a Python route makes, or of a further argument's
// texts read for each cell of walked where the calls are native (`per_call`
// false): None, or the limit's MemoryError.
void weigh_calls_of(const py::object& walked, Size cells, const py::tuple& args, const py::dict& kwargs,
                    bool per_call) {
    weigh_calls(walked, cells, args, kwargs, per_call);
}

py::object size_limit_setting(const py::object& settings, const py::str& name) {
    const long long cap =
        zentrim::settings::read_integer_setting(settings.ptr(), name.ptr(), zentrim::settings::kSizeLimit);
    if (cap == zentrim::settings::kUnbounded) return py::none();
    return py::int_(cap);
}

Size read_size_limit() {
    py::object cap = g_limit.get().limit();
    if (cap.is_none()) return kNoBound;
    return as_size(cap);
}

// Whether the text array that astype("str") makes of the object array
// `cells` fits settings::fits_fixed_width: a text at its length, none as
// "None", and any other cell (a number or a date, written in a few
// characters) weighed as kValueText characters and taken to widen nothing.
bool fits_object_texts(const py::object& cells) {
    static constexpr Size kNoneLength = 4;
    py::object contiguous =
        steal_or_throw(PyArray_FROM_OTF(cells.ptr(), NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
    auto* source = reinterpret_cast<PyArrayObject*>(contiguous.ptr());
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(source));
    const npy_intp count = PyArray_SIZE(source);
    Size width = 1;
    Size given = 0;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        Size length = kValueText;
        if (item == nullptr || item == Py_None) {
            length = kNoneLength;
        } else if (PyUnicode_Check(item)) {
            length = static_cast<Size>(PyUnicode_GET_LENGTH(item));
        } else {
            given = saturating_add(given, length);
            continue;
        }
        width = std::max(width, length);
        given = saturating_add(given, length);
    }
    return zentrim::settings::fits_fixed_width(static_cast<Size>(count), width, given);
}

GatheredSize::GatheredSize(const py::object& walked, const py::tuple& args, const py::dict& kwargs)
    : walked_(walked), held_(held_size(walked.ptr())), whole_(given_size(walked.ptr())),
      // Only the cells of an object array can hold more than the array's
      // own measure, one each, says.
      objects_(PyArray_Check(walked.ptr()) &&
               PyArray_TYPE(reinterpret_cast<PyArrayObject*>(walked.ptr())) == NPY_OBJECT) {
    for (auto arg : args) others_ = saturating_add(others_, held_size(arg.ptr()));
    for (auto item : kwargs) others_ = saturating_add(others_, held_size(item.second.ptr()));
}

void GatheredSize::add(PyObject* element, PyObject* result) {
    if (PyUnicode_Check(result)) {
        add_text(objects_ ? given_size(element) : 0, objects_ ? held_size(element) : 0,
                 static_cast<Size>(PyUnicode_GET_LENGTH(result)));
        return;
    }
    count_cell(objects_ ? given_size(element) : 0, objects_ ? held_size(element) : 0, other_size(result));
}

void GatheredSize::read_cell(Size given, Size held) {
    ++cells_;
    if (!objects_) return;
    read_ = saturating_add(read_, given);
    read_held_ = saturating_add(read_held_, held);
}

void GatheredSize::add_text(Size given, Size held, Size length) {
    widest_ = std::max(widest_, length);
    read_cell(given, held);
    made_ = saturating_add(made_, length);
    check(made_);
}

// None is weighed as held_size weighs it: one.
void GatheredSize::add_none(Size given, Size held) { count_cell(given, held, 1); }

void GatheredSize::count_cell(Size given, Size held, Size size) {
    all_texts_ = false;
    read_cell(given, held);
    made_ = saturating_add(made_, size);
    check(made_);
}

bool GatheredSize::uneven() const {
    // Texts alone, `made_` is the characters they hold.
    return all_texts_ && cells_ > 0 && !zentrim::settings::fits_fixed_width(cells_, std::max<Size>(widest_, 1), made_);
}

py::object object_cells(const py::list& results) {
    npy_intp count = static_cast<npy_intp>(PyList_GET_SIZE(results.ptr()));
    py::object out = steal_or_throw(PyArray_SimpleNew(1, &count, NPY_OBJECT));
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* text = zentrim::settings::as_fixed_width_reads(PyList_GET_ITEM(results.ptr(), i));
        if (text == nullptr) throw py::error_already_set();
        Py_XSETREF(slots[i], text);
    }
    return out;
}

bool GatheredSize::walked_given() {
    if (given_ < 0) given_ = zentrim::truth(g_limit.get().given(walked_)) ? 1 : 0;
    return given_ == 1;
}

void GatheredSize::check(Size size) {
    if (size <= saturating_add(std::max(held_, read_held_), others_) || size <= bound_) return;
    if (!cap_read_) {
        cap_read_ = true;
        cap_ = read_size_limit();
        bound_ = cap_;
        if (size <= bound_) return;
    }
    // Numbers written as texts count kValueText characters each only where
    // they were given: the formula's own numbers are weighed as they write.
    if (size <= saturating_add(std::max(whole_, read_), others_) && walked_given()) return;
    if (!allowance_read_) {
        allowance_read_ = true;
        bound_ = allowed_size(cap_, saturating_add(whole_, others_));
        if (size <= bound_) return;
    }
    refuse_size(size, cap_);
}

Size GatheredSize::other_size(PyObject* result) {
    if (Py_TYPE(result) == single_type_) return 1;
    const Size size = held_size(result);
    if (!PyBytes_Check(result) && !PyArray_Check(result)) {
        single_ = python::borrow(reinterpret_cast<PyObject*>(Py_TYPE(result)));
        single_type_ = Py_TYPE(result);
    }
    return size;
}

Size object_text_bytes(PyObject* cells) {
    if (!PyArray_Check(cells) || PyArray_TYPE(reinterpret_cast<PyArrayObject*>(cells)) != NPY_OBJECT) return 0;
    py::object contiguous =
        steal_or_throw(PyArray_FROM_OTF(cells, NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
    auto* array = reinterpret_cast<PyArrayObject*>(contiguous.ptr());
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    Size bytes = 0;
    for (npy_intp i = 0; i < PyArray_SIZE(array); ++i) {
        if (items[i] != nullptr && PyUnicode_CheckExact(items[i])) {
            bytes = saturating_add(bytes, zentrim::settings::host_text_bytes(items[i]));
        }
    }
    return bytes;
}

// The bytes of the exact host texts among the items of a list or tuple, or
// the cells of an object array, as settings::host_text_bytes weighs them;
// nothing for an array of any other type. Any other iterable is read as the
// list of its items.
py::int_ text_bytes(const py::handle& texts) {
    if (PyArray_Check(texts.ptr())) return py::int_(object_text_bytes(texts.ptr()));
    Size bytes = 0;
    auto add = [&bytes](PyObject* item) {
        if (item != nullptr && PyUnicode_CheckExact(item)) {
            bytes = saturating_add(bytes, zentrim::settings::host_text_bytes(item));
        }
    };
    py::object items = steal_or_throw(PySequence_Fast(texts.ptr(), "text_bytes takes a list, a tuple or an array"));
    PyObject** cells = PySequence_Fast_ITEMS(items.ptr());
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i) add(cells[i]);
    return py::int_(bytes);
}

void register_result_sizes(py::module_& m) {
    m.def("weigh_calls", &weigh_calls_of, py::arg("walked"), py::arg("cells"), py::arg("args"), py::arg("kwargs"),
          py::arg("per_call"),
          "Refuses in the limit's words the calls of a function over walked and the texts they read again.");
    m.attr("CALL_CELLS") = py::int_(kCallCells);
    m.attr("CALL_FLOOR") = py::int_(kCallFloor);
    m.def("size_limit", &size_limit_setting, py::arg("settings"), py::arg("name"),
          "settings.<name> as the size limit: an int, or None when lifted; anything else raises ValueError.");
    m.def("text_bytes", &text_bytes, py::arg("texts"),
          "The bytes the host texts among texts (a list, a tuple or an array of objects) hold, as the bound counts "
          "them.");
}

}  // namespace zentrim::functions_native
