// Binding of the pattern functions' one pass over a text array: each cell goes
// to a compiled pattern's search as a host text, without the numpy text scalar
// per cell of the element-wise lifting, and the results become the array that
// numpy would infer from their list.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/string_chars.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
using zentrim::raise_error;
using zentrim::steal_or_throw;

namespace {

enum class Layout { unicode, objects, other };

// What the pass reads: a plain one-dimensional unicode array in place, or the
// cells of a one-dimensional object array one by one. Read again before every
// cell, since the calls in between may run code that reshapes the array.
struct Source {
    PyArrayObject* array = nullptr;
    Layout layout = Layout::other;
    npy_intp count = 0;
    npy_intp item_size = 0;

    static Layout layout_of(PyObject* value) {
        if (!PyArray_CheckExact(value)) return Layout::other;
        auto* array = reinterpret_cast<PyArrayObject*>(value);
        if (PyArray_NDIM(array) != 1) return Layout::other;
        if (zentrim::functions_kernels::string_texts::plain(value)) return Layout::unicode;
        if (PyArray_TYPE(array) == NPY_OBJECT && PyArray_ISALIGNED(array)) return Layout::objects;
        return Layout::other;
    }

    // Reads `cells`; false where they are no one-dimensional unicode array
    // or object array, or hold no cell.
    bool open(const py::object& cells) {
        layout = layout_of(cells.ptr());
        if (layout == Layout::other) return false;
        array = reinterpret_cast<PyArrayObject*>(cells.ptr());
        count = PyArray_DIM(array, 0);
        item_size = PyArray_ITEMSIZE(array);
        return count > 0;
    }

    bool unchanged() const {
        return layout_of(reinterpret_cast<PyObject*>(array)) == layout && PyArray_DIM(array, 0) == count &&
               PyArray_ITEMSIZE(array) == item_size;
    }

    enum class Cell { text, none, declined };

    // Cell `i` as a host text (into `text`), a none, or declined: an object
    // cell that is no exact text.
    Cell read(npy_intp i, py::object& text) const {
        if (layout == Layout::unicode) {
            const auto width = static_cast<std::size_t>(item_size) / sizeof(Py_UCS4);
            const auto* cell =
                static_cast<const std::uint32_t*>(PyArray_DATA(array)) + static_cast<std::size_t>(i) * width;
            const std::size_t length = zentrim::text::text_length(cell, width);
            text =
                steal_or_throw(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cell, static_cast<Py_ssize_t>(length)));
            return Cell::text;
        }
        PyObject* item = *static_cast<PyObject**>(PyArray_GETPTR1(array, i));
        if (item == nullptr || item == Py_None) return Cell::none;
        if (!PyUnicode_CheckExact(item)) return Cell::declined;
        text = python::borrow(item);
        return Cell::text;
    }
};

// The results, owned until they are stored in the array made of them.
struct Results {
    std::vector<py::object> cells;
    bool any_none = false;
    Py_ssize_t longest = 0;
    unsigned long long made = 0;   // bytes of the host texts made, as host_text_bytes weighs them
    unsigned long long chars = 0;  // characters of the texts kept

    // Keeps `result`, a text or none, of the cell read as `text`: a text
    // other than an object cell itself is one the pass made.
    void keep(py::object result, const py::object& text, const Source& source) {
        if (!result.is_none()) {
            chars += static_cast<unsigned long long>(PyUnicode_GET_LENGTH(result.ptr()));
            if (source.layout == Layout::unicode || result.ptr() != text.ptr()) {
                made += zentrim::settings::host_text_bytes(result.ptr());
            }
        }
        cells.push_back(std::move(result));
    }

    // Texts alone too uneven for one fixed-width array, which the lifting's
    // walk gathers as host texts too (settings::fits_fixed_width).
    bool uneven() const {
        return !any_none && !cells.empty() &&
               !zentrim::settings::fits_fixed_width(static_cast<unsigned long long>(cells.size()),
                                                    static_cast<unsigned long long>(std::max<Py_ssize_t>(longest, 1)),
                                                    chars);
    }
};

// numpy's array of a list of host texts and nones: fixed-width unicode cells
// at the longest text (at least 1) when there is no none, objects otherwise
// or where the texts are too uneven for one fixed-width array, as the
// lifting's walk gathers them; the texts of an object array `hold(bytes)`
// (when not None) counts against the evaluation's bound.
py::object array_of(Results& results, const py::object& hold) {
    npy_intp count = static_cast<npy_intp>(results.cells.size());
    if (results.any_none || results.uneven()) {
        py::object out = steal_or_throw(PyArray_SimpleNew(1, &count, NPY_OBJECT));
        auto* slots = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
        // Texts alone read as the cells of a text array would.
        const bool texts_alone = !results.any_none;
        for (npy_intp i = 0; i < count; ++i) {
            py::object cell = std::move(results.cells[static_cast<std::size_t>(i)]);
            if (texts_alone) cell = steal_or_throw(zentrim::settings::as_fixed_width_reads(cell.ptr()));
            Py_XSETREF(slots[i], cell.release().ptr());
        }
        if (!hold.is_none() && results.made > 0) hold(results.made);
        return out;
    }
    const auto width = static_cast<std::size_t>(std::max<Py_ssize_t>(results.longest, 1));
    PyArray_Descr* descr = nullptr;
    py::str name("<U" + std::to_string(width));
    if (!PyArray_DescrConverter(name.ptr(), &descr)) throw py::error_already_set();
    // PyArray_NewFromDescr takes over the reference to descr, also when it fails.
    py::object out =
        steal_or_throw(PyArray_NewFromDescr(&PyArray_Type, descr, 1, &count, nullptr, nullptr, 0, nullptr));
    auto* cells = static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr())));
    for (std::size_t i = 0; i < results.cells.size(); ++i) {
        PyObject* text = results.cells[i].ptr();
        Py_UCS4* cell = cells + i * width;
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
        if (length > 0 && PyUnicode_AsUCS4(text, cell, static_cast<Py_ssize_t>(width), 0) == nullptr) {
            throw py::error_already_set();
        }
        std::fill(cell + length, cell + width, Py_UCS4{0});
    }
    return out;
}

// Whether the text array of `results`, every cell as wide as the widest, passes `max_size` characters
// (never, where it is not made).
bool past(const Results& results, const py::object& max_size) {
    if (max_size.is_none() || results.any_none || results.uneven()) return false;
    unsigned long long size = 0;
    return __builtin_mul_overflow(static_cast<unsigned long long>(results.cells.size()),
                                  static_cast<unsigned long long>(results.longest), &size) ||
           size > max_size.cast<unsigned long long>();
}

// Per cell of `cells`: none stays none; a text t gives the whole match of
// search(t), none where that is none. `search_of()` gives the search, called
// once, at the first text, so that a pattern error comes only where a text
// meets the pattern. Answers the array numpy would make of the results' list,
// or None, declining, for anything but a one-dimensional unicode array or
// object array of exact texts and nones with at least one cell, for a match
// that is neither a text nor none, and where the text array of the results,
// every cell as wide as the widest, would pass `max_size` characters (None:
// no bound); the element-wise route measures those.
py::object search_cells(const py::object& cells, const py::object& search_of, const py::object& max_size,
                        const py::object& hold) {
    Source source;
    if (!source.open(cells)) return py::none();

    py::object search;
    py::int_ zero(0);

    Results results;
    results.cells.reserve(static_cast<std::size_t>(source.count));
    for (npy_intp i = 0; i < source.count; ++i) {
        if (!source.unchanged()) return py::none();
        py::object text;
        const Source::Cell cell = source.read(i, text);
        if (cell == Source::Cell::declined) return py::none();
        if (cell == Source::Cell::none) {
            results.cells.push_back(py::none());
            results.any_none = true;
            continue;
        }
        if (!search) search = steal_or_throw(PyObject_CallNoArgs(search_of.ptr()));
        py::object result = steal_or_throw(PyObject_CallOneArg(search.ptr(), text.ptr()));
        if (!result.is_none()) result = steal_or_throw(PyObject_GetItem(result.ptr(), zero.ptr()));
        if (result.is_none()) {
            results.any_none = true;
        } else if (PyUnicode_CheckExact(result.ptr())) {
            results.longest = std::max(results.longest, PyUnicode_GET_LENGTH(result.ptr()));
        } else {
            return py::none();
        }
        results.keep(std::move(result), text, source);
    }
    if (past(results, max_size)) return py::none();
    return array_of(results, hold);
}

// What the per-cell function gives a text when its names are the module's
// own: `normal` (the host normalisation of `form`) of the text, each U+00C5
// made "A" and each nonspacing mark (a bit of `marks`, one per code point,
// filled by the host's categories) dropped. None where `marks` is not the
// table of every code point.
class MarkDropping {
public:
    MarkDropping(const py::object& normal, const py::object& marks) : normal_(normal) {
        if (normal.is_none() || marks.is_none()) return;
        char* bytes = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(marks.ptr(), &bytes, &length) != 0) throw py::error_already_set();
        if (length != kCodePoints / 8) raise_error(PyExc_ValueError, "the table of marks holds one bit per code point");
        bits_ = reinterpret_cast<const unsigned char*>(bytes);
    }
    bool available() const { return bits_ != nullptr; }

    py::object operator()(const py::object& form, const py::object& text) {
        py::object normalized =
            steal_or_throw(PyObject_CallFunctionObjArgs(normal_.ptr(), form.ptr(), text.ptr(), nullptr));
        if (!PyUnicode_CheckExact(normalized.ptr())) return py::object();
        const Py_ssize_t length = PyUnicode_GET_LENGTH(normalized.ptr());
        const int kind = PyUnicode_KIND(normalized.ptr());
        const void* data = PyUnicode_DATA(normalized.ptr());
        kept_.clear();
        bool changed = false;
        for (Py_ssize_t i = 0; i < length; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c < kCodePoints && ((bits_[c >> 3] >> (c & 7)) & 1) != 0) {
                changed = true;
                continue;
            }
            if (c == 0xC5) {
                c = 'A';
                changed = true;
            }
            kept_.push_back(c);
        }
        if (!changed) return normalized;
        return steal_or_throw(
            PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, kept_.data(), static_cast<Py_ssize_t>(kept_.size())));
    }

private:
    static constexpr Py_UCS4 kCodePoints = 0x110000;
    py::object normal_;
    const unsigned char* bits_ = nullptr;  // held by the caller's bytes for the call
    std::vector<Py_UCS4> kept_;
};

// Per cell of `cells`: none stays none; an ASCII text is its own normal form
// without marks (no character of it decomposes or is a mark); any other text
// gives normalize(text, form), or, where `normal` and `marks` are given and
// the text is no longer than `measured_from` (none: any), what `MarkDropping`
// gives it, the same text without a call of Python code per text. Answers as
// search_cells does, declining alike, and also where the results together (a
// none as one) pass `max_size`.
py::object normalize_cells(const py::object& cells, const py::object& normalize, const py::object& form,
                           const py::object& max_size, const py::object& normal, const py::object& marks,
                           const py::object& measured_from, const py::object& hold) {
    MarkDropping dropping(normal, marks);
    const Py_ssize_t longest_dropped =
        measured_from.is_none()
            ? PY_SSIZE_T_MAX
            : std::min<unsigned long long>(measured_from.cast<unsigned long long>(), PY_SSIZE_T_MAX);
    Source source;
    if (!source.open(cells)) return py::none();

    Results results;
    results.cells.reserve(static_cast<std::size_t>(source.count));
    unsigned long long made = 0;
    // Past `max_size` the pass declines at once: what is left of the walk
    // could only add to it, and the route it declines to refuses.
    const unsigned long long most = max_size.is_none() ? ULLONG_MAX : max_size.cast<unsigned long long>();
    for (npy_intp i = 0; i < source.count; ++i) {
        if (!source.unchanged()) return py::none();
        py::object text;
        const Source::Cell cell = source.read(i, text);
        if (cell == Source::Cell::declined) return py::none();
        if (cell == Source::Cell::none) {
            results.cells.push_back(py::none());
            results.any_none = true;
            ++made;
            continue;
        }
        py::object result;
        if (PyUnicode_IS_ASCII(text.ptr())) {
            result = text;
        } else if (dropping.available() && PyUnicode_CheckExact(text.ptr()) &&
                   PyUnicode_GET_LENGTH(text.ptr()) <= longest_dropped) {
            result = dropping(form, text);
            if (!result) return py::none();
        } else {
            result = steal_or_throw(PyObject_CallFunctionObjArgs(normalize.ptr(), text.ptr(), form.ptr(), nullptr));
        }
        if (result.is_none()) {
            results.any_none = true;
            ++made;
        } else if (PyUnicode_CheckExact(result.ptr())) {
            results.longest = std::max(results.longest, PyUnicode_GET_LENGTH(result.ptr()));
            made += static_cast<unsigned long long>(PyUnicode_GET_LENGTH(result.ptr()));
        } else {
            return py::none();
        }
        if (made > most) return py::none();
        results.keep(std::move(result), text, source);
    }
    if (past(results, max_size)) return py::none();
    return array_of(results, hold);
}

}  // namespace

namespace zentrim::functions_kernels {

void register_string_patterns(py::module_ m) {
    m.def("search_cells", &search_cells, py::arg("cells"), py::arg("search_of"), py::arg("max_size") = py::none(),
          py::arg("hold") = py::none(),
          "The whole match of a compiled pattern's search in each text of a one-dimensional array, as numpy's "
          "array of the results (the texts of an object array counted by hold(bytes)); None where it declines, "
          "also for a text array past max_size characters.");
    m.def("normalize_cells", &normalize_cells, py::arg("cells"), py::arg("normalize"), py::arg("form"),
          py::arg("max_size") = py::none(), py::arg("normal") = py::none(), py::arg("marks") = py::none(),
          py::arg("measured_from") = py::none(), py::arg("hold") = py::none(),
          "normalize(text, form) of each text of a one-dimensional array, an ASCII text being its own, as numpy's "
          "array of the results (the texts of an object array counted by hold(bytes)); None where it declines, "
          "also for a text array past max_size characters.");
}

}  // namespace zentrim::functions_kernels
