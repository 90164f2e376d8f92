// Binding of the helpers' own numeric kernels (module helpers._native).
#include <pybind11/pybind11.h>

#include <cstddef>

#define ZENTRIM_NUMPY_IMPORT_ARRAY
#include "common/bound.hpp"
#include "common/capi_checked.hpp"
#include "common/exact_double.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "kernels/scale.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;
using zentrim::truth;

namespace zentrim::helpers_native {

namespace {

struct NumpyNames {
    py::object copy;
    py::object isclose;
};

// numpy's functions, handed over by the helpers' math module when it is imported.
zentrim::Bound<NumpyNames> bound_numpy("the helpers' numpy functions are not bound");

const NumpyNames& numpy_names() { return bound_numpy.get(); }

void bind_numpy(py::handle copy, py::handle isclose) {
    bound_numpy.publish(new NumpyNames{python::borrow(copy), python::borrow(isclose)});
}

// The general route: the mapping written with the array library's own
// operations, for every element type and every kind of limit.
void scale_generic(py::object& column, const py::object& lower, const py::object& upper) {
    const NumpyNames& np = numpy_names();
    py::int_ zero(0);
    py::object pos_mask = steal_or_throw(PyObject_RichCompare(column.ptr(), zero.ptr(), Py_GE));
    py::object neg_mask = steal_or_throw(PyObject_RichCompare(column.ptr(), zero.ptr(), Py_LT));

    if (truth(pos_mask.attr(python::interned<"any">())())) {
        py::object cells = column[pos_mask];
        py::object max_pos = cells.attr(python::interned<"max">())();
        py::object min_pos = cells.attr(python::interned<"min">())();
        if (truth(np.isclose(max_pos, min_pos))) {
            column[pos_mask] = upper;
        } else {
            column[pos_mask] = (cells - min_pos) / (max_pos - min_pos) * (upper - zero);
        }
    }
    if (truth(neg_mask.attr(python::interned<"any">())())) {
        py::object cells = column[neg_mask];
        py::object max_neg = cells.attr(python::interned<"max">())();
        py::object min_neg = cells.attr(python::interned<"min">())();
        if (truth(np.isclose(max_neg, min_neg))) {
            column[neg_mask] = lower;
        } else {
            column[neg_mask] = (cells - max_neg) / (max_neg - min_neg) * (zero - lower) - py::float_(1e-08);
        }
    }
}

py::object scale(const py::object& column, const py::object& lower, const py::object& upper) {
    py::object copy = numpy_names().copy(column);

    double lo = 0.0;
    double up = 0.0;
    if (PyArray_Check(copy.ptr()) && zentrim::exact_double(lower, lo) && zentrim::exact_double(upper, up)) {
        auto* array = reinterpret_cast<PyArrayObject*>(copy.ptr());
        // Any contiguous block will do (the copy may be Fortran-ordered), and
        // it is written in place.
        const bool plain_doubles = PyArray_TYPE(array) == NPY_DOUBLE && zentrim::plain_array::native_aligned(array) &&
                                   PyArray_ISWRITEABLE(array) &&
                                   (PyArray_IS_C_CONTIGUOUS(array) || PyArray_IS_F_CONTIGUOUS(array));
        if (plain_doubles) {
            // Cells are handled one by one, so memory order is as good as any.
            auto* data = static_cast<double*>(PyArray_DATA(array));
            const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
            if (zentrim::without_gil([&] { return zentrim::helpers::scale_doubles(data, count, lo, up); })) return copy;
        }
    }
    scale_generic(copy, lower, upper);
    return copy;
}

}  // namespace

void register_mathematical(py::module_& m) {
    if (_import_array() < 0) throw py::error_already_set();
    m.def("bind_numpy", &bind_numpy, py::arg("copy"), py::arg("isclose"), "Hands over numpy's copy and isclose.");
    m.def("scale", &scale, py::arg("column"), py::arg("lower_limit"), py::arg("upper_limit"),
          "Two-sided scaling of a copy of an array.");
}

}  // namespace zentrim::helpers_native
