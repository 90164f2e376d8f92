// A list or tuple of texts too uneven for one fixed-width text array
// (settings::fits_fixed_width): one long text among many short ones would
// make every cell as wide as it, so the list becomes an object array of host
// texts instead, as an input list at the border and as a list written in a
// formula when the program or the walk builds it. numpy's scalars beside
// texts are written as their texts here too: numpy's own cast of one beside
// a long text takes hundreds of bytes a character.

#include <algorithm>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/borders.hpp"

namespace zentrim::expression_native::borders {

namespace {

// Whether numpy writes `item` into a text array beside texts as its host
// text (str of it): a number or a bool, a host or a numpy one, a host int
// within 64 bits. Anything else (none, bytes, a date, numpy's datetime64, a
// wider int) makes numpy choose otherwise, and the list is left to it.
bool written_as_its_text(PyObject* item) {
    if (PyLong_Check(item)) {
        int overflow = 0;
        const long long read = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (read == -1 && PyErr_Occurred()) throw py::error_already_set();
        return overflow == 0;
    }
    return PyFloat_Check(item) || PyArray_IsScalar(item, Number) || PyArray_IsScalar(item, Bool);
}

// The cells of `items`, the length of its longest text and the characters
// of its texts, and whether numpy's scalars are among them; false when it
// holds a value numpy would not write as its host text beside texts.
bool measure_texts(PyObject* items, Py_ssize_t& cells, unsigned long long& longest, unsigned long long& given,
                   bool& numpy_scalars) {
    cells = PyTuple_GET_SIZE(items);
    longest = 0;
    given = 0;
    numpy_scalars = false;
    bool any_text = false;
    for (Py_ssize_t i = 0; i < cells; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items, i);
        if (PyUnicode_Check(item)) {
            const auto length = static_cast<unsigned long long>(PyUnicode_GET_LENGTH(item));
            longest = std::max(longest, length);
            given += length;
            any_text = true;
        } else if (!written_as_its_text(item)) {
            return false;
        } else {
            numpy_scalars = numpy_scalars || PyArray_IsScalar(item, Generic);
        }
    }
    return any_text;
}

}  // namespace

py::object text_array(PyObject* const* texts, std::size_t count, unsigned long long longest) {
    const auto width = static_cast<Py_ssize_t>(std::max<unsigned long long>(longest, 1));
    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    npy_intp dims[1] = {static_cast<npy_intp>(count)};
    // PyArray_Zeros takes over the reference to descr, also when it fails.
    py::object out = steal_or_throw(PyArray_Zeros(1, dims, descr, 0));
    auto* cells = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    // Each text's units widened where they go; the rest of its cell stays NUL.
    for (std::size_t i = 0; i < count; ++i) {
        Py_UCS4* to = cells + i * static_cast<std::size_t>(width);
        const Py_ssize_t length = std::min(PyUnicode_GET_LENGTH(texts[i]), width);
        const void* data = PyUnicode_DATA(texts[i]);
        switch (PyUnicode_KIND(texts[i])) {
            case PyUnicode_1BYTE_KIND: std::copy_n(static_cast<const Py_UCS1*>(data), length, to); break;
            case PyUnicode_2BYTE_KIND: std::copy_n(static_cast<const Py_UCS2*>(data), length, to); break;
            default: std::copy_n(static_cast<const Py_UCS4*>(data), length, to); break;
        }
    }
    return out;
}

py::object uneven_text_list(py::handle value) {
    PyObject* sequence = value.ptr();
    if (!PyList_Check(sequence) && !PyTuple_Check(sequence)) return py::object();
    // A list's items as they stand now: writing a number's text may run code.
    py::object items = steal_or_throw(PySequence_Tuple(sequence));
    Py_ssize_t cells = 0;
    unsigned long long longest = 0;
    unsigned long long given = 0;
    bool numpy_scalars = false;
    if (!measure_texts(items.ptr(), cells, longest, given, numpy_scalars)) return py::object();
    const auto count = static_cast<unsigned long long>(cells);
    const bool fits = settings::fits_fixed_width(count, std::max<unsigned long long>(longest, 1), given);
    if (fits && !numpy_scalars) return py::object();
    std::vector<py::object> texts;
    texts.reserve(static_cast<std::size_t>(cells));
    longest = 0;
    given = 0;
    for (Py_ssize_t i = 0; i < cells; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
        texts.push_back(PyUnicode_CheckExact(item) ? python::borrow(item) : steal_or_throw(PyObject_Str(item)));
        const auto length = static_cast<unsigned long long>(PyUnicode_GET_LENGTH(texts.back().ptr()));
        longest = std::max(longest, length);
        given += length;
    }
    // Beside numpy's scalars, texts even enough are one text array, as numpy would make them.
    if (settings::fits_fixed_width(count, std::max<unsigned long long>(longest, 1), given)) {
        std::vector<PyObject*> raw(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) raw[i] = texts[i].ptr();
        return text_array(raw.data(), raw.size(), longest);
    }
    npy_intp dims[1] = {static_cast<npy_intp>(cells)};
    py::object out = steal_or_throw(PyArray_SimpleNew(1, dims, NPY_OBJECT));
    // Ours alone: nothing else reaches its cells. Each text reads as the
    // cell of numpy's text array of the list would: without its trailing NULs.
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (Py_ssize_t i = 0; i < cells; ++i) {
        PyObject* text = settings::as_fixed_width_reads(texts[static_cast<std::size_t>(i)].ptr());
        if (text == nullptr) throw py::error_already_set();
        Py_XSETREF(slots[i], text);
    }
    return out;
}

py::object uneven_text_list_or_none(py::handle value) {
    py::object uneven = uneven_text_list(value);
    return uneven ? uneven : py::none();
}

}  // namespace zentrim::expression_native::borders
