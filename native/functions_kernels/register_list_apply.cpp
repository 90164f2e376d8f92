// Bindings of apply's kernels, beside the other list bindings in
// register_list.cpp and in the same submodule: the walk that calls the
// applied function on each element, and what apply's one call over a whole
// column reads of it (sub-arrays, cell sizes) and weighs as the walk does.
#include <pybind11/numpy.h>

#include <datetime.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/registers.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
using zentrim::steal_or_throw;

namespace {

// Characters or cells of one result, as the size limit counts them.
unsigned long long result_size(const py::handle& value) {
    if (PyUnicode_Check(value.ptr())) return static_cast<unsigned long long>(PyUnicode_GET_LENGTH(value.ptr()));
    if (PyBytes_Check(value.ptr())) return static_cast<unsigned long long>(PyBytes_GET_SIZE(value.ptr()));
    if (py::isinstance<py::array>(value)) {
        auto array = python::borrow<py::array>(value);
        const char kind = array.dtype().kind();
        py::ssize_t width = 1;
        if (kind == 'U') width = std::max<py::ssize_t>(array.itemsize() / 4, 1);
        if (kind == 'S') width = std::max<py::ssize_t>(array.itemsize(), 1);
        return static_cast<unsigned long long>(array.size()) * static_cast<unsigned long long>(width);
    }
    return 1;
}

// The walk's weighing of its results against `most` characters or cells in
// all: a result is refused where the results so far pass the bound and the
// elements they came from (a text counted by its length). Texts alone even
// enough for the width rule become one text array, every cell as wide as the
// widest: that size, known once all are in, is weighed too; more uneven ones
// stay host texts, weighed by their characters. apply's one call over a
// column weighs its results by the same steps (walk_refusal).
class WalkWeighing {
public:
    explicit WalkWeighing(unsigned long long most) : most_(most) {}

    // One result of `made` characters or cells (a text of that length when
    // `text`) from an element of `read`; false once they pass the bound.
    bool add(unsigned long long made, unsigned long long read, bool text) {
        made_ += made;
        read_ += read;
        if (made_ > most_ && made_ > read_) return false;
        if (text) {
            widest_ = std::max(widest_, made);
        } else {
            all_texts_ = false;
        }
        return true;
    }

    // The size reached so far.
    unsigned long long made() const { return made_; }

    // After `cells` results: the size of their one text array where it passes
    // the bound and the elements, else 0.
    unsigned long long refused_at_end(unsigned long long cells) const {
        if (!all_texts_ || !zentrim::settings::fits_fixed_width(cells, std::max(widest_, 1ULL), made_)) return 0;
        unsigned long long size = 0;
        if (__builtin_mul_overflow(cells, widest_, &size)) size = std::numeric_limits<unsigned long long>::max();
        return size > most_ && size > read_ ? size : 0;
    }

private:
    unsigned long long most_;
    unsigned long long made_ = 0;
    unsigned long long read_ = 0;
    unsigned long long widest_ = 0;
    bool all_texts_ = true;
};

// The bytes an array result holds beyond its cell in the results: its
// object with its shape, its buffer, an element type of its own (a text
// type's is made per array), and the object of the array it views; each
// allocation with the allocator's own word or two.
unsigned long long array_bytes(PyObject* value) {
    constexpr unsigned long long kAllocation = 16;
    auto header = [](PyArrayObject* of) {
        unsigned long long bytes = static_cast<unsigned long long>(Py_TYPE(of)->tp_basicsize) + kAllocation +
                                   2ULL * static_cast<unsigned long long>(PyArray_NDIM(of)) * sizeof(npy_intp);
        if (PyArray_CHKFLAGS(of, NPY_ARRAY_OWNDATA)) bytes += kAllocation;
        PyArray_Descr* descr = PyArray_DESCR(of);
        PyArray_Descr* shared = PyArray_DescrFromType(descr->type_num);
        if (shared != descr) bytes += static_cast<unsigned long long>(Py_TYPE(descr)->tp_basicsize);
        Py_XDECREF(shared);
        return bytes;
    };
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    unsigned long long bytes = header(array) + static_cast<unsigned long long>(PyArray_NBYTES(array));
    PyObject* base = PyArray_BASE(array);
    if (base != nullptr && PyArray_Check(base)) bytes += header(reinterpret_cast<PyArrayObject*>(base));
    return bytes;
}

// The results in a list; past `max_size` characters or cells in all (as
// WalkWeighing weighs them), the walk stops and the size reached comes back
// instead, for the caller to refuse.
py::object apply_each(const py::handle& arr, const py::handle& function, const py::tuple& args,
                      const py::object& max_size, const py::object& hold) {
    // The host texts and arrays the results are, counted by `hold` against
    // the evaluation's bound a mebibyte at a time, before the next are made.
    constexpr unsigned long long kHeldStep = 1ULL << 20;
    unsigned long long held = 0;
    const bool bounded = !max_size.is_none();
    WalkWeighing weighing(bounded ? max_size.cast<unsigned long long>() : 0);
    const auto extra = static_cast<std::size_t>(args.size());
    std::vector<PyObject*> call(extra + 2, nullptr);
    for (std::size_t i = 0; i < extra; ++i) call[i + 2] = args[i].ptr();

    py::list results;
    py::object iterator = steal_or_throw(PyObject_GetIter(arr.ptr()));
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        auto element = python::steal(raw);
        call[1] = raw;
        // Slot 0 stays free for the callee, as the vectorcall protocol allows.
        py::object result = steal_or_throw(PyObject_Vectorcall(function.ptr(), call.data() + 1,
                                                               (extra + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (bounded && !weighing.add(result_size(result), result_size(element), PyUnicode_Check(result.ptr()))) {
            return py::int_(weighing.made());
        }
        if (PyList_Append(results.ptr(), result.ptr()) < 0) throw py::error_already_set();
        if (!hold.is_none() && result.ptr() != raw) {
            if (PyUnicode_Check(result.ptr())) held += zentrim::settings::host_text_bytes(result.ptr());
            if (PyArray_Check(result.ptr())) held += array_bytes(result.ptr());
            if (held >= kHeldStep) {
                hold(held);
                held = 0;
            }
        }
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!hold.is_none() && held > 0) hold(held);
    if (bounded) {
        const unsigned long long size = weighing.refused_at_end(static_cast<unsigned long long>(results.size()));
        if (size != 0) return py::int_(size);
    }
    return results;
}

// What apply_each gives of results of the sizes `made` (each a text of that
// length where `texts_alone`) from elements of the sizes `read`: the size at
// which it refuses them past `max_size`, or None. Both plain int64 arrays of
// one length; None too for any other arrays.
py::object walk_refusal(const py::handle& made, const py::handle& read, bool texts_alone, unsigned long long max_size) {
    if (!zentrim::plain_array::plain_vector_of(made.ptr(), NPY_INT64) ||
        !zentrim::plain_array::plain_vector_of(read.ptr(), NPY_INT64)) {
        return py::none();
    }
    auto* results = reinterpret_cast<PyArrayObject*>(made.ptr());
    auto* elements = reinterpret_cast<PyArrayObject*>(read.ptr());
    const npy_intp count = PyArray_DIM(results, 0);
    if (PyArray_DIM(elements, 0) != count) return py::none();
    const auto* sizes = static_cast<const std::int64_t*>(PyArray_DATA(results));
    const auto* given = static_cast<const std::int64_t*>(PyArray_DATA(elements));
    WalkWeighing weighing(max_size);
    for (npy_intp i = 0; i < count; ++i) {
        const auto size = static_cast<unsigned long long>(std::max<std::int64_t>(sizes[i], 0));
        if (!weighing.add(size, static_cast<unsigned long long>(std::max<std::int64_t>(given[i], 0)), texts_alone)) {
            return py::int_(weighing.made());
        }
    }
    const unsigned long long size = weighing.refused_at_end(static_cast<unsigned long long>(count));
    return size != 0 ? py::object(py::int_(size)) : py::object(py::none());
}

// Whether `cell` is exactly a none, a host text, float, integer or truth:
// told by its type alone, before the slower checks of a subclass.
bool host_scalar(PyObject* cell) {
    const PyTypeObject* type = Py_TYPE(cell);
    return cell == Py_None || type == &PyUnicode_Type || type == &PyFloat_Type || type == &PyLong_Type ||
           type == &PyBool_Type;
}

// Whether a cell of a one-dimensional object array is a list or an array,
// which a lifted function walks instead of taking as one value: such a
// column is walked cell by cell. None for other arrays.
py::object holds_sub_arrays(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* cell = cells[i];
        if (cell == nullptr || host_scalar(cell)) continue;
        if (PyList_Check(cell) || PyArray_Check(cell)) return py::bool_(true);
    }
    return py::bool_(false);
}

// A one-dimensional object array's cells, and a new int64 array of as many
// cells for their sizes.
struct SizedCells {
    explicit SizedCells(const py::handle& arr)
        : array(reinterpret_cast<PyArrayObject*>(arr.ptr())), count(PyArray_DIM(array, 0)),
          sizes(zentrim::plain_array::new_like(array, NPY_INT64)),
          out(static_cast<std::int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(sizes.ptr())))),
          cells(static_cast<PyObject* const*>(PyArray_DATA(array))) {}
    PyArrayObject* array;
    npy_intp count;
    py::object sizes;
    std::int64_t* out;
    PyObject* const* cells;
};

// Each cell's characters or cells as `apply_each` weighs an element or a
// result (result_size), and whether every cell is a text, of a
// one-dimensional object array; None for other arrays.
py::object cell_sizes(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    const SizedCells read(arr);
    bool texts = true;
    for (npy_intp i = 0; i < read.count; ++i) {
        PyObject* cell = read.cells[i] == nullptr ? Py_None : read.cells[i];
        texts = texts && PyUnicode_Check(cell);
        const unsigned long long size = result_size(cell);
        read.out[i] = size > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
    }
    return py::make_tuple(read.sizes, py::bool_(texts));
}

// How numpy's array of a list of cells holds `cell`: as it is (a host text
// or number, numpy's scalar), as an object (a none, or a date with no
// sequence or buffer numpy would read into), or otherwise (a sequence).
enum class Holding { kAsItIs, kAsObject, kOther };

Holding holding_of(PyObject* cell) {
    if (cell == Py_None) return Holding::kAsObject;
    if (PyUnicode_CheckExact(cell) || PyFloat_CheckExact(cell) || PyLong_CheckExact(cell) || PyBool_Check(cell) ||
        PyArray_IsScalar(cell, Generic)) {
        return Holding::kAsItIs;
    }
    if (PyDate_Check(cell) && !PySequence_Check(cell) && !PyObject_CheckBuffer(cell)) return Holding::kAsObject;
    return Holding::kOther;
}

// Whether numpy's array of the cells of a one-dimensional object array, as
// a list, is an object array of those same cells: every cell held as it is
// or as an object (holding_of), and at least one as an object. False for
// any other cell, None for other arrays.
py::object keeps_its_cells(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    bool held_as_object = false;
    for (npy_intp i = 0; i < count; ++i) {
        const Holding holding = holding_of(cells[i] == nullptr ? Py_None : cells[i]);
        if (holding == Holding::kOther) return py::bool_(false);
        held_as_object = held_as_object || holding == Holding::kAsObject;
    }
    return py::bool_(held_as_object);
}

// Whether `cell` is numpy's scalar of a text, bytes, truth, integer or
// floating type, which apply's gathering holds as the host's value.
bool numpy_plain_scalar(PyObject* cell) {
    if (host_scalar(cell) || !PyArray_IsScalar(cell, Generic)) return false;
    return PyArray_IsScalar(cell, Unicode) || PyArray_IsScalar(cell, String) || PyArray_IsScalar(cell, Bool) ||
           PyArray_IsScalar(cell, Integer) || PyArray_IsScalar(cell, Floating);
}

// The one-dimensional object array `arr` itself where `first` is its length,
// else a copy with numpy's text, truth and number scalars from `first` on as
// the host's values (their `item()`).
py::object plain_from(const py::handle& arr, npy_intp first) {
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    if (first >= count) return python::borrow(arr);
    py::object out = steal_or_throw(PyArray_NewCopy(array, NPY_CORDER));
    // Ours alone: nothing else reaches its cells while they are replaced.
    auto** slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (npy_intp i = first; i < count; ++i) {
        PyObject* cell = slots[i];
        if (cell == nullptr || !numpy_plain_scalar(cell)) continue;
        PyObject* value = PyObject_CallMethod(cell, "item", nullptr);
        if (value == nullptr) throw py::error_already_set();
        Py_SETREF(slots[i], value);
    }
    return out;
}

// What result_cells reads of a cell that is no host value, which its type
// alone tells: read once for a run of cells of one type (dates, say).
struct CellKind {
    // Held: a cell's own code run since may drop every other reference to the type.
    py::object type;
    bool sub_array = false, numpy_scalar = false, text = false, bytes = false;
    Holding holding = Holding::kOther;

    explicit CellKind(PyObject* cell = nullptr) {
        if (cell == nullptr) return;
        type = python::borrow(reinterpret_cast<PyObject*>(Py_TYPE(cell)));
        sub_array = PyList_Check(cell) || PyArray_Check(cell);
        numpy_scalar = numpy_plain_scalar(cell);
        text = PyUnicode_Check(cell);
        bytes = PyBytes_Check(cell);
        holding = holding_of(cell);
    }
};

// Puts the new reference `value` in the empty or held slot of an array of ours.
void fill(PyObject** slot, PyObject* value) {
    if (value == nullptr) throw py::error_already_set();
    PyObject* old = *slot;
    *slot = value;
    Py_XDECREF(old);
}

// What apply's one call reads of its results as a one-dimensional object
// array, in one pass: each cell's size as cell_sizes gives it, whether every
// cell is a text, whether keeps_its_cells holds, and plain_cells of the
// array (a new array where `fresh`, for results that are the column itself);
// the sizes (and the plain array) are None where a cell is a list or an
// array (holds_sub_arrays), which the walk weighs as it is made. None for
// other arrays.
py::object result_cells(const py::handle& arr, bool fresh) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    const SizedCells read(arr);
    bool texts = true;
    bool kept = true;
    bool held_as_object = false;
    // The first of numpy's scalars among the read.cells, which the plain array holds as the host's values.
    npy_intp first = read.count;
    // A new array is filled as the cells are read, each touched once; ours alone while it is.
    py::object out = fresh ? zentrim::plain_array::new_like(read.array, NPY_OBJECT) : py::object();
    auto** slots = fresh ? static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()))) : nullptr;
    CellKind kind;
    for (npy_intp i = 0; i < read.count; ++i) {
        PyObject* cell = read.cells[i] == nullptr ? Py_None : read.cells[i];
        if (host_scalar(cell)) {
            if (slots != nullptr) fill(&slots[i], Py_NewRef(cell));
            // A host value: a text weighs its length; only a none is held as an object by numpy's array.
            if (PyUnicode_CheckExact(cell)) {
                read.out[i] = static_cast<std::int64_t>(PyUnicode_GET_LENGTH(cell));
            } else {
                read.out[i] = 1;
                texts = false;
                held_as_object = held_as_object || cell == Py_None;
            }
            continue;
        }
        if (reinterpret_cast<PyObject*>(Py_TYPE(cell)) != kind.type.ptr()) kind = CellKind(cell);
        if (kind.sub_array) return py::make_tuple(py::none(), false, false, py::none());
        if (first == read.count && kind.numpy_scalar) first = i;
        if (kind.text) {
            read.out[i] = static_cast<std::int64_t>(PyUnicode_GET_LENGTH(cell));
        } else {
            texts = false;
            read.out[i] = kind.bytes ? static_cast<std::int64_t>(PyBytes_GET_SIZE(cell)) : 1;
        }
        // Last: a subclass's own item() may empty the array's cells, freeing this one.
        if (slots != nullptr)
            fill(&slots[i], kind.numpy_scalar ? PyObject_CallMethod(cell, "item", nullptr) : Py_NewRef(cell));
        if (!kept) continue;
        kept = kind.holding != Holding::kOther;
        held_as_object = held_as_object || kind.holding == Holding::kAsObject;
    }
    return py::make_tuple(read.sizes, py::bool_(texts), py::bool_(kept && held_as_object),
                          fresh ? out : plain_from(arr, first));
}

// A one-dimensional object array's cells with numpy's text, truth and
// number scalars as the host's values (their `item()`): the array itself
// where none is among them, else a copy; None for other arrays.
py::object plain_cells(const py::handle& arr) {
    if (!zentrim::plain_array::plain_vector_of(arr.ptr(), NPY_OBJECT)) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(arr.ptr());
    const npy_intp count = PyArray_DIM(array, 0);
    auto* const* cells = static_cast<PyObject* const*>(PyArray_DATA(array));
    npy_intp first = 0;
    while (first < count && (cells[first] == nullptr || !numpy_plain_scalar(cells[first]))) ++first;
    return plain_from(arr, first);
}

}  // namespace

namespace zentrim::functions_kernels {

void register_list_apply(py::module_ m) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    m.def("apply_each", &apply_each, py::arg("arr"), py::arg("function"), py::arg("args"),
          py::arg("max_size") = py::none(), py::arg("hold") = py::none(),
          "The function's result for every element of an iterable, the extra arguments after it; "
          "past max_size characters or cells in all, the size reached instead; hold(bytes) counts the texts and "
          "arrays made.");
    m.def("walk_refusal", &walk_refusal, py::arg("made"), py::arg("read"), py::arg("texts_alone"), py::arg("max_size"),
          "The size at which apply_each refuses results of the int64 sizes made (texts of those lengths where "
          "texts_alone) from elements of the sizes read past max_size, or None.");
    m.def("keeps_its_cells", &keeps_its_cells, py::arg("arr"),
          "Whether numpy's array of a one-dimensional object array's cells is an object array of those same cells "
          "(nones, host texts and numbers, numpy's scalars and dates, a none or a date among them); None for "
          "other arrays.");
    m.def("plain_cells", &plain_cells, py::arg("arr"),
          "A one-dimensional object array's cells with numpy's text, truth and number scalars as the host's values "
          "(the array itself where none is among them, else a copy); None for other arrays.");
    m.def("holds_sub_arrays", &holds_sub_arrays, py::arg("arr"),
          "Whether a cell of a one-dimensional object array is a list or an array, or None for other arrays.");
    m.def("result_cells", &result_cells, py::arg("arr"), py::arg("fresh") = false,
          "In one pass over a one-dimensional object array: each cell's size as cell_sizes gives it, whether every "
          "cell is a text, whether keeps_its_cells holds, and plain_cells of the array (a new array where fresh; the "
          "sizes and that array None where a cell is a list or an array); None for other arrays.");
    m.def("cell_sizes", &cell_sizes, py::arg("arr"),
          "Each cell's characters or cells as apply_each weighs it, and whether every cell is a text, of a "
          "one-dimensional object array; None for other arrays.");
}

}  // namespace zentrim::functions_kernels
