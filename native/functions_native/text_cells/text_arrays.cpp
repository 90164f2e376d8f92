// The text lifting's shortcuts for plain numpy arrays: a caller's unicode
// array handed on as it is to the routines that only read it, or the text
// array (and none mask) built in one pass instead of through an object array.
#include "functions_native/text_cells/text_arrays.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/bound.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "kernels/string_chars.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native {
namespace {

// Each list owns references to its items, so an address kept here can't be reused by another
// object and later match by accident.
struct TextReaders {
    std::vector<py::object> width_bound;
    std::vector<py::object> width_blind;
    std::vector<py::object> operations;
};

// Unbound, every routine gets its copy.
zentrim::Bound<TextReaders> g_readers("the text readers are not bound");

// Accepts anything that can be iterated; an error raised while iterating passes through to the
// caller.
std::vector<py::object> held_items(const py::handle& sequence) {
    std::vector<py::object> items;
    for (py::handle item : py::iter(sequence)) items.push_back(python::borrow(item));
    return items;
}

// A linear scan comparing addresses, so two equal but separate objects don't match.
bool holds(const std::vector<py::object>& items, PyObject* value) {
    return std::any_of(items.begin(), items.end(), [value](const py::object& item) { return item.ptr() == value; });
}

}  // namespace

// All three lists are built before the table is published, so an error in reading one of them
// leaves the former table in place. A second call replaces the table as a whole instead of adding
// to it.
void bind_text_readers(const py::handle& width_bound, const py::handle& width_blind, const py::handle& operations) {
    g_readers.publish(new TextReaders{held_items(width_bound), held_items(width_blind), held_items(operations)});
}

Sharing sharing_of(const py::handle& func, const py::tuple& args) {
    // Identity only: nothing of the caller's objects runs here.
    const TextReaders* readers = g_readers.find();
    // The size test has to come first, because PyTuple_GET_ITEM checks no bounds. The operation is
    // the second item of args.
    if (readers == nullptr || PyTuple_GET_SIZE(args.ptr()) < 2 ||
        !holds(readers->operations, PyTuple_GET_ITEM(args.ptr(), 1))) {
        return Sharing::none;
    }
    // Asked before width_bound, so a routine found in both lists gets the wider permission.
    if (holds(readers->width_blind, func.ptr())) return Sharing::any_width;
    if (holds(readers->width_bound, func.ptr())) return Sharing::same_width;
    return Sharing::none;
}

// Declines with an empty object, which is a null handle and not Python's None. Otherwise it
// measures the longest text in one pass and copies in a second, unless `sharing` lets the array
// itself through.
py::object plain_unicode_texts(const py::object& data, Sharing sharing) {
    PyArrayObject* array = zentrim::plain_array::plain(data.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_UNICODE || PyArray_NDIM(array) == 0) return py::object();
    // Its width alone gives such a routine nothing to see: no pass over the cells.
    if (sharing == Sharing::any_width) return data;
    // numpy stores four bytes per character, so a <U5 cell of 20 bytes gives 5.
    const auto from_width = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / 4;
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const auto* from = static_cast<const std::uint32_t*>(PyArray_DATA(array));
    std::size_t longest = 0;
    zentrim::without_gil([&] { longest = zentrim::text::longest_text(from, count, from_width); });
    // An array without cells, or with only empty texts, still gets one character per cell.
    const std::size_t width = std::max<std::size_t>(longest, 1);
    // A <U10 array whose longest text has 4 characters is copied to <U4; one whose longest text
    // has 10 is returned itself. With Sharing::none the copy is made even at equal width.
    if (sharing == Sharing::same_width && width == from_width) return data;

    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    // PyArray_NewFromDescr takes over the reference to descr, also when it fails.
    py::object texts = steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, descr, PyArray_NDIM(array),
                                                           PyArray_DIMS(array), nullptr, nullptr, 0, nullptr));
    auto* to = static_cast<std::uint32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(texts.ptr())));
    zentrim::without_gil([&] { zentrim::text::copy_texts(from, count, from_width, to, width); });
    return texts;
}

// Works in two passes: the first checks the cells and measures them without allocating, the second
// writes text and mark side by side.
py::object plain_object_texts(const py::object& data, py::object& mask, bool& any_none, const TextArrayWeigher& weigh) {
    // Object cells have no byte order: the plain test asks only their alignment and layout.
    PyArrayObject* array = zentrim::plain_array::plain(data.ptr());
    if (array == nullptr || PyArray_TYPE(array) != NPY_OBJECT || PyArray_NDIM(array) == 0) return py::object();
    auto* const* items = static_cast<PyObject* const*>(PyArray_DATA(array));
    const npy_intp count = PyArray_SIZE(array);
    static constexpr std::size_t kNoneLength = 4;
    Py_ssize_t longest = 0;
    // For the cells "ab", None and "abcdef" the longest is 6 and the sum is 2 + 4 + 6 = 12, so
    // weigh is asked about 3 cells of width 6 holding 12 characters, against 18 to be allocated.
    unsigned long long given = 0;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        Py_ssize_t length = 0;
        // numpy treats a null pointer in an object array as None, so both count as the four
        // characters of "None".
        if (item == nullptr || item == Py_None) {
            length = static_cast<Py_ssize_t>(kNoneLength);
        } else if (PyUnicode_CheckExact(item)) {
            length = PyUnicode_GetLength(item);
            if (length < 0) throw py::error_already_set();
        } else {
            // A subclass of str ends up here too, since only the exact type is accepted.
            return py::object();
        }
        longest = std::max(longest, length);
        given += static_cast<unsigned long long>(length);
    }
    const auto width = static_cast<std::size_t>(std::max<Py_ssize_t>(longest, 1));
    // Asked before either array is allocated, so a refusal costs only the measuring pass.
    if (!weigh(static_cast<std::size_t>(count), width, given)) return py::object();

    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    py::object texts = steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, descr, PyArray_NDIM(array),
                                                           PyArray_DIMS(array), nullptr, nullptr, 0, nullptr));
    py::object marks_array = zentrim::plain_array::new_like(array, NPY_BOOL);
    auto* marks = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(marks_array.ptr())));
    auto* cells = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(texts.ptr())));
    // Its length must stay equal to kNoneLength, which both measures and copies it.
    static constexpr Py_UCS4 kNone[] = {'N', 'o', 'n', 'e'};

    // The allocations above may have run a finaliser that changed the array:
    // its cells are read afresh and checked again, and any surprise sends the
    // value down the object route.
    if (PyArray_SIZE(array) != count) return py::object();
    items = static_cast<PyObject* const*>(PyArray_DATA(array));
    bool none_seen = false;
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = items[i];
        // Cells lie end to end without terminators: at width 6, cell 2 starts at character 12.
        Py_UCS4* cell = cells + static_cast<std::size_t>(i) * width;
        std::size_t length = kNoneLength;
        const bool is_none = item == nullptr || item == Py_None;
        marks[i] = is_none ? NPY_TRUE : NPY_FALSE;
        none_seen = none_seen || is_none;
        if (is_none) {
            // Can only happen when a cell became None after the measuring pass, since a None seen
            // there makes the width at least 4.
            if (kNoneLength > width) return py::object();
            std::copy_n(kNone, kNoneLength, cell);
        } else {
            if (!PyUnicode_CheckExact(item)) return py::object();
            const Py_ssize_t item_length = PyUnicode_GetLength(item);
            if (item_length < 0) throw py::error_already_set();
            length = static_cast<std::size_t>(item_length);
            // A longer text put in since the measuring pass would run over into the next cell.
            if (length > width) return py::object();
            // The final 0 asks for no terminating null, so a text of exactly `width` characters
            // fits its cell.
            if (length > 0 && PyUnicode_AsUCS4(item, cell, static_cast<Py_ssize_t>(width), 0) == nullptr) {
                throw py::error_already_set();
            }
        }
        // The new array's memory starts uninitialised, so the tail must be zeroed: a text of 2 in
        // a width of 6 gets 4 zeros, which numpy drops when reading the cell.
        std::fill(cell + length, cell + width, Py_UCS4{0});
    }
    mask = marks_array;
    any_none = none_seen;
    return texts;
}

void register_text_arrays(py::module_& m) {
    m.def("bind_text_readers", &bind_text_readers, py::arg("width_bound"), py::arg("width_blind"),
          py::arg("operations"),
          "Hands over the text routines (with their operations) that only read the text array they get.");
}

}  // namespace zentrim::functions_native
