// Bindings of apply's walk, beside the other list bindings in
// register_list.cpp and in the same submodule: the walk that calls the
// applied function on each element and weighs what it makes, and that
// weighing for apply's one call over a whole column (what the one call reads
// of a column's cells is in register_list_apply_cells.cpp).
#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
#include "functions_kernels/apply_sizes.hpp"
#include "functions_kernels/registers.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
using zentrim::steal_or_throw;
using zentrim::functions_kernels::result_size;

namespace {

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

}  // namespace

namespace zentrim::functions_kernels {

void register_list_apply(py::module_ m) {
    m.def("apply_each", &apply_each, py::arg("arr"), py::arg("function"), py::arg("args"),
          py::arg("max_size") = py::none(), py::arg("hold") = py::none(),
          "The function's result for every element of an iterable, the extra arguments after it; "
          "past max_size characters or cells in all, the size reached instead; hold(bytes) counts the texts and "
          "arrays made.");
    m.def("walk_refusal", &walk_refusal, py::arg("made"), py::arg("read"), py::arg("texts_alone"), py::arg("max_size"),
          "The size at which apply_each refuses results of the int64 sizes made (texts of those lengths where "
          "texts_alone) from elements of the sizes read past max_size, or None.");
}

}  // namespace zentrim::functions_kernels
