// The distinct texts of an array without pandas' table of texts, which reads
// each text as UTF-8 and, for one that holds a lone surrogate (which no
// UTF-8 encoder takes), keeps a pointer into a text it has already freed:
// `np_unique` of algorithms.py finds the distinct texts of an object array
// of texts, or of a fixed-width text array made one, here.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::helpers_native {
namespace {

// Whether two host texts hold the same characters. A text is stored in the
// narrowest kind that holds its widest character, so equal texts share their
// kind, length and units.
bool same_text(PyObject* a, PyObject* b) {
    if (a == b) return true;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    const int kind = PyUnicode_KIND(a);
    return length == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * kind) == 0;
}

// An open-addressed table of the first cell of each distinct text, at a
// load of at most one half, grown with the distinct texts met.
class FirstTexts {
public:
    // The position of the first cell holding the text of `items[at]`
    // (whose hash is `hash`), taken as that first cell where it is new.
    void add(PyObject* const* items, npy_intp at, Py_hash_t hash) {
        std::size_t slot = static_cast<std::size_t>(hash) & mask_;
        while (slots_[slot].first >= 0) {
            const Slot& held = slots_[slot];
            if (held.hash == hash && same_text(items[held.first], items[at])) return;
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = {hash, at};
        firsts_.push_back(at);
        if (2 * firsts_.size() > slots_.size()) grow();
    }

    const std::vector<npy_intp>& firsts() const { return firsts_; }

private:
    struct Slot {
        Py_hash_t hash = 0;
        npy_intp first = -1;  // -1: a free slot
    };

    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& held : old) {
            if (held.first < 0) continue;
            std::size_t slot = static_cast<std::size_t>(held.hash) & mask_;
            while (slots_[slot].first >= 0) slot = (slot + 1) & mask_;
            slots_[slot] = held;
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::size_t mask_ = 1023;
    std::vector<npy_intp> firsts_;
};

// The positions of the first cell of each distinct text of a one-dimensional
// object array whose cells are all host texts (of any subclass), in the
// order of first appearance: texts of the same characters are one value,
// whatever their class, as pandas' table of texts reads them. None for any
// other array, which pandas' table of objects reads soundly.
py::object first_texts(const py::handle& values) {
    if (!PyArray_Check(values.ptr())) return py::none();
    auto* given = reinterpret_cast<PyArrayObject*>(values.ptr());
    if (PyArray_TYPE(given) != NPY_OBJECT || PyArray_NDIM(given) != 1) return py::none();
    // A view is read from a contiguous copy of its pointers.
    py::object held =
        steal_or_throw(PyArray_FROM_OTF(values.ptr(), NPY_OBJECT, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
    auto* array = reinterpret_cast<PyArrayObject*>(held.ptr());
    const npy_intp count = PyArray_SIZE(array);
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    FirstTexts table;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (item == nullptr || !PyUnicode_Check(item)) return py::none();
        // The host text's own hash of the characters (cached in the text), whatever a subclass makes of it.
        const Py_hash_t hash = PyUnicode_Type.tp_hash(item);
        if (hash == -1) throw py::error_already_set();
        table.add(items, i, hash);
    }
    const std::vector<npy_intp>& firsts = table.firsts();
    npy_intp size = static_cast<npy_intp>(firsts.size());
    py::object positions = steal_or_throw(PyArray_SimpleNew(1, &size, NPY_INTP));
    std::copy(firsts.begin(), firsts.end(),
              static_cast<npy_intp*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(positions.ptr()))));
    return positions;
}

}  // namespace

void register_algorithms(py::module_& m) {
    m.def("first_texts", &first_texts, py::arg("values"),
          "The positions of the first cell of each distinct text of a one-dimensional object array of texts, in "
          "order of first appearance; None for any other array.");
}

}  // namespace zentrim::helpers_native
