// A one-dimensional numpy array turned into a plain list of Python values
// with one tight loop per element type.

#include "expression_native/borders/flat_lists.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "expression_native/borders/border_tools.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/borders/date_texts.hpp"
#include "kernels/cell_measure.hpp"
#include "kernels/string.hpp"
#include "kernels/string_chars.hpp"

namespace zentrim::expression_native::borders {

namespace {

// The list of `make(cell address)` for every cell, one tight loop; `make`
// builds the Python value of a cell and runs no Python code. The buffer is
// read once the list exists, since making the list may run a collection, and
// any code with it.
template <typename Make>
bool fill_list(const py::array& array, Make make, py::object& result) {
    const Py_ssize_t count = array.shape(0);
    PyObject* list = PyList_New(count);
    if (list == nullptr) throw py::error_already_set();
    py::list out = python::steal<py::list>(list);
    if (array.shape(0) != count) return false;
    const auto* data = static_cast<const char*>(array.data());
    const Py_ssize_t stride = array.strides(0);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = make(data + i * stride);
        if (item == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(list, i, item);
    }
    result = std::move(out);
    return true;
}

// One loop per element type: `make` takes the cell's value.
template <typename Cell, typename Make>
bool convert_cells(const py::array& array, Make make, py::object& result) {
    return fill_list(
        array,
        [&](const char* at) {
            Cell cell;
            std::memcpy(&cell, at, sizeof(Cell));
            return make(cell);
        },
        result);
}

// A cell whose plain form is made without running Python code.
bool runs_no_python(PyObject* cell) {
    return cell == Py_None || PyBool_Check(cell) || PyUnicode_CheckExact(cell) || PyLong_CheckExact(cell) ||
           PyFloat_CheckExact(cell);
}

PyObject* float_cell(double value) {
    if (std::isfinite(value)) return PyFloat_FromDouble(value);
    return Py_NewRef(Py_None);
}

// A fixed-width cell of `width` units as a Python text without its trailing
// NUL code points, made at the narrowest kind that holds its units and
// filled directly. A unit past two bytes goes through the API's own
// conversion, as on the host's route, so a unit past the last code point
// fares as it does there.
PyObject* cell_text(const char* at, std::size_t width) {
    std::uint32_t any = 0;
    // A narrow cell, most columns', measured inline by one mask.
    const std::size_t length = width <= zentrim::text::kMaskedWidth ? zentrim::text::masked_extent<true>(at, width, any)
                                                                    : zentrim::text::cell_extent(at, width, any);
    const auto size = static_cast<Py_ssize_t>(length);
    // One character below 256 is the host's own shared text, as the host
    // makes it (Python 3.13's shared texts report a larger size).
    if (length == 1 && any < 0x100) return PyUnicode_FromOrdinal(static_cast<int>(any));
    if (any >= 0x10000) {
        std::vector<Py_UCS4> units(length);
        std::memcpy(units.data(), at, length * sizeof(Py_UCS4));
        return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, units.data(), size);
    }
    PyObject* text = PyUnicode_New(size, any < 0x80 ? 0x7f : any < 0x100 ? 0xff : 0xffff);
    if (text == nullptr) return nullptr;
    if (any < 0x100) {
        zentrim::text::narrow_units(at, length, PyUnicode_1BYTE_DATA(text));
    } else {
        zentrim::text::narrow_units(at, length, PyUnicode_2BYTE_DATA(text));
    }
    return text;
}

// Fixed-width text cells, each without its trailing NUL code points.
bool convert_texts(const py::array& array, py::object& result) {
    const auto width = static_cast<std::size_t>(array.dtype().itemsize()) / sizeof(Py_UCS4);
    return fill_list(array, [&](const char* at) { return cell_text(at, width); }, result);
}

// Integer cells of `size` bytes as the host's ints; false for a width with
// no loop of its own.
template <typename I8, typename I16, typename I32, typename I64>
bool convert_integers(const py::array& array, Py_ssize_t size, py::object& result) {
    constexpr auto make = [](auto v) {
        if constexpr (std::is_signed_v<decltype(v)>) {
            return PyLong_FromLongLong(static_cast<long long>(v));
        } else {
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
        }
    };
    switch (size) {
        case 1: return convert_cells<I8>(array, make, result);
        case 2: return convert_cells<I16>(array, make, result);
        case 4: return convert_cells<I32>(array, make, result);
        case 8: return convert_cells<I64>(array, make, result);
        default: return false;
    }
}

// Whether `cell` is its own plain value: a text, none, int or bool.
bool own_plain_value(PyObject* cell) {
    return PyUnicode_CheckExact(cell) || cell == Py_None || PyLong_CheckExact(cell) || PyBool_Check(cell);
}

// The result list of an object array's cells, made cell by cell. With
// `take` (the array is the result's alone and owns its cells) a plain cell
// moves into the list, sparing a reference taken now and given back when the
// array goes, until give_back returns the cells moved to the array.
class CellList {
public:
    CellList(PyArrayObject* array, bool take)
        : array_(array), count_(PyArray_DIM(array, 0)), take_(take && PyArray_IS_C_CONTIGUOUS(array)) {
        // Asked before any cell moves: the host's count of weak references
        // is the public way to know whether anyone watches the array.
        if (take_) {
            watched_ = py::module_::import("weakref")
                           .attr("getweakrefcount")(py::handle(reinterpret_cast<PyObject*>(array_)))
                           .cast<Py_ssize_t>() != 0;
        }
        PyObject* list = PyList_New(count_);
        if (list == nullptr) throw py::error_already_set();
        out_ = python::steal<py::list>(list);
    }

    npy_intp count() const { return count_; }
    PyObject* list() const { return out_.ptr(); }
    py::list done() { return std::move(out_); }

    // Lists `cell`, a text, none, int or bool, as the item `i` not yet made.
    void add_plain(npy_intp i, PyObject* cell) {
        if (take_) {
            PyObject*& slot = static_cast<PyObject**>(PyArray_DATA(array_))[i];
            // An empty cell held no reference of its own.
            PyList_SET_ITEM(out_.ptr(), i, slot != nullptr ? slot : Py_NewRef(Py_None));
            slot = nullptr;
        } else {
            PyList_SET_ITEM(out_.ptr(), i, Py_NewRef(cell));
        }
    }

    // Lists none as the item `i` not yet made, for a cell that stays in the array.
    void add_none(npy_intp i) { PyList_SET_ITEM(out_.ptr(), i, Py_NewRef(Py_None)); }

    // Drops the cell `i` where the array alone holds it (an exact numpy
    // double, whose freeing runs no Python code): its slot is empty from
    // then on, as a moved cell's is, and given back as the value made of it.
    // An array someone watches through a weak reference keeps its cells, so
    // that Python code run for a later cell finds each as it was.
    void drop(npy_intp i) {
        if (!take_ || watched_) return;
        PyObject*& slot = static_cast<PyObject**>(PyArray_DATA(array_))[i];
        if (slot == nullptr || Py_REFCNT(slot) != 1) return;
        Py_CLEAR(slot);
    }

    // Lists `made`, a new value, as the item `i`: not yet made, or holding a
    // placeholder (`replacing`).
    void set(npy_intp i, PyObject* made, bool replacing) {
        if (replacing) {
            PyList_SetItem(out_.ptr(), i, made);
        } else {
            PyList_SET_ITEM(out_.ptr(), i, made);
        }
    }

    // Gives the cells moved or dropped before `i` back to the array (a
    // dropped one as the value made of it), and moves no more. A cell kept,
    // or listed as none in its place, holds its slot still.
    void give_back(npy_intp i) {
        if (!take_) return;
        auto** slots = static_cast<PyObject**>(PyArray_DATA(array_));
        for (npy_intp j = 0; j < i; ++j) {
            if (slots[j] == nullptr) slots[j] = Py_NewRef(PyList_GET_ITEM(out_.ptr(), j));
        }
        take_ = false;
    }

private:
    PyArrayObject* array_;
    npy_intp count_;
    bool take_;
    bool watched_ = false;
    py::list out_;
};

// The cells of a one-dimensional object array. A text, none, int or bool
// is its own plain value and is read without running Python code; the
// first other cell may run some (a date's text, a value's sanitising), so
// the cells moved go back to the array first, the cells not yet made are
// none from then on, keeping the list sound if that code raises or reads
// the list, and each cell is held while it is made.
bool convert_objects(PyArrayObject* array, py::object& result, bool take) {
    CellList cells(array, take);
    const npy_intp count = cells.count();
    DateTexts dates;
    bool placeholders = false;  // whether the cells not yet made hold none
    npy_intp i = 0;
    for (; i < count; ++i) {
        PyObject* cell = object_cell_at(array, i);
        if (cell == nullptr) break;  // the array shrank under Python code run for a cell before
        if (own_plain_value(cell)) {
            if (placeholders) {
                PyList_SetItem(cells.list(), i, Py_NewRef(cell));
            } else {
                cells.add_plain(i, cell);
            }
            continue;
        }
        // numpy's own double (a host float underneath) is its value, none
        // where not finite, as sanitising gives it, with no Python code run.
        // Before any such code, one the array alone holds goes first, so
        // that the host float made next takes its place in memory.
        if (Py_TYPE(cell) == &PyDoubleArrType_Type) {
            const double value = PyFloat_AS_DOUBLE(cell);
            if (!placeholders) cells.drop(i);
            PyObject* number = float_cell(value);
            if (number == nullptr) {
                cells.give_back(i);
                throw py::error_already_set();
            }
            cells.set(i, number, placeholders);
            continue;
        }
        if (!placeholders) {
            cells.give_back(i);
            for (npy_intp j = i; j < count; ++j) PyList_SET_ITEM(cells.list(), j, Py_NewRef(Py_None));
            placeholders = true;
        }
        py::object held = python::borrow(cell);
        PyObject* text = dates.text_of(held.ptr());
        if (text == nullptr) {
            if (!runs_no_python(held.ptr())) dates.ran_python();
            text = sanitize(held).release().ptr();
        }
        PyList_SetItem(cells.list(), i, text);
    }
    // Past a shrunk array's end the cells stay none.
    if (!placeholders) {
        for (; i < count; ++i) PyList_SET_ITEM(cells.list(), i, Py_NewRef(Py_None));
    }
    result = cells.done();
    return true;
}

}  // namespace

bool plain_cells(PyArrayObject* array, bool take, bool floats, py::object& result) {
    CellList cells(array, take);
    // No Python code runs in this loop: the array stays as it is.
    for (npy_intp i = 0; i < cells.count(); ++i) {
        PyObject* cell = object_cell_at(array, i);
        if (cell != nullptr && own_plain_value(cell)) {
            cells.add_plain(i, cell);
        } else if (floats && cell != nullptr && PyFloat_CheckExact(cell)) {
            // A float is its own value, or none where not finite, as sanitising gives it.
            if (std::isfinite(PyFloat_AS_DOUBLE(cell))) {
                cells.add_plain(i, cell);
            } else {
                cells.add_none(i);
            }
        } else {
            // The list (empty past the cells moved) is dropped.
            cells.give_back(i);
            return false;
        }
    }
    result = cells.done();
    return true;
}

// A list of `count` Nones.
py::list nones(Py_ssize_t count) {
    PyObject* list = PyList_New(count);
    if (list == nullptr) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(list, i, Py_NewRef(Py_None));
    return python::steal<py::list>(list);
}

// A numpy array of one dimension and native byte order; false when the
// element type has no loop of its own.
bool convert_flat(const py::array& array, py::object& result, bool take) {
    const py::dtype dtype = array.dtype();
    const char order = dtype.byteorder();
    if (order != '=' && order != '|') return false;
    const Py_ssize_t size = dtype.itemsize();
    switch (dtype.kind()) {
        case 'f':
            if (size == 8) return convert_cells<double>(array, float_cell, result);
            if (size == 4) {
                return convert_cells<float>(array, [](float v) { return float_cell(static_cast<double>(v)); }, result);
            }
            return false;  // half and long double: their own `item()`
        case 'b':
            return convert_cells<std::uint8_t>(array, [](std::uint8_t v) { return PyBool_FromLong(v != 0); }, result);
        case 'i': return convert_integers<std::int8_t, std::int16_t, std::int32_t, std::int64_t>(array, size, result);
        case 'u':
            return convert_integers<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>(array, size, result);
        case 'U': return convert_texts(array, result);
        case 'O': return convert_objects(reinterpret_cast<PyArrayObject*>(array.ptr()), result, take);
        default: return false;
    }
}

}  // namespace zentrim::expression_native::borders
