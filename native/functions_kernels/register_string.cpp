// Bindings of the string module's kernels: the str_concat row builder, the
// split of a text array into part arrays and the substring walks. Each takes
// numpy's fixed-width text arrays ("<U", C order, native byte order) as they
// are and answers None for anything else, so the caller keeps its own route.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/gil_release.hpp"

// The numpy C API (its table loaded by the extension's module.cpp) makes the
// one small array per cell of split, where pybind11's array constructor would
// dominate.
#include "common/python_ref.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/string.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
namespace tx = zentrim::text;

namespace {

static_assert(sizeof(char32_t) == sizeof(Py_UCS4), "numpy's text cells are UCS4");
static_assert(sizeof(bool) == 1, "numpy's booleans are one byte");

// A one-dimensional fixed-width text array whose cells the kernels can read in place.
bool plain_text_array(const py::handle& value) {
    return zentrim::plain_array::plain_vector_of(value.ptr(), NPY_UNICODE);
}

std::size_t cell_width(const py::array& array) { return static_cast<std::size_t>(array.itemsize()) / sizeof(char32_t); }

const char32_t* cells_of(const py::array& array) { return static_cast<const char32_t*>(array.data()); }

// The code points of a host text, appended to `buffer`; returns how many.
std::size_t append_text(std::u32string& buffer, const py::handle& text) {
    const Py_ssize_t size = PyUnicode_GetLength(text.ptr());
    if (size < 0) throw py::error_already_set();
    const std::size_t at = buffer.size();
    buffer.resize(at + static_cast<std::size_t>(size));
    if (size > 0 && PyUnicode_AsUCS4(text.ptr(), reinterpret_cast<Py_UCS4*>(buffer.data() + at), size, 0) == nullptr) {
        throw py::error_already_set();
    }
    return static_cast<std::size_t>(size);
}

std::u32string text_of(const py::handle& text) {
    std::u32string buffer;
    append_text(buffer, text);
    return buffer;
}

// A text array of `count` cells, `width` code points each, zero-filled.
py::array new_text_array(std::size_t count, std::size_t width) {
    py::array array(py::dtype("U" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
    std::memset(array.mutable_data(), 0, count * width * sizeof(char32_t));
    return array;
}

// The code points of `text` written widened into `to`.
void write_units(PyObject* text, Py_ssize_t length, char32_t* to) {
    const void* data = PyUnicode_DATA(text);
    const auto count = static_cast<std::size_t>(length);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: std::copy_n(static_cast<const Py_UCS1*>(data), count, to); return;
        case PyUnicode_2BYTE_KIND: std::copy_n(static_cast<const Py_UCS2*>(data), count, to); return;
        default: std::memcpy(to, data, count * sizeof(char32_t)); return;
    }
}

// One part of a row: a host text (its length known) or a fixed-width cell.
struct RowPart {
    PyObject* text = nullptr;
    tx::TextView cell;
};

// The rows of str_concat with no delimiter and no whitespace clean-up: each
// row is its parts one after the other, so its length is their sum, known
// before a character is copied. The parts are read straight from the host
// texts and the cells into the result, with no buffer between; None for any
// other column.
py::object concat_plain_rows(const py::list& columns, std::size_t rows) {
    const std::size_t count = columns.size();
    std::vector<py::object> held(count);
    std::vector<const char32_t*> cells(count, nullptr);
    std::vector<std::size_t> widths(count, 0);
    for (std::size_t c = 0; c < count; ++c) {
        held[c] = columns[c];
        PyObject* column = held[c].ptr();
        if (PyUnicode_Check(column)) continue;
        if (PyList_CheckExact(column)) {
            if (static_cast<std::size_t>(PyList_GET_SIZE(column)) != rows) return py::none();
            continue;
        }
        if (!plain_text_array(column)) return py::none();
        auto array = python::borrow<py::array>(column);
        if (static_cast<std::size_t>(array.shape(0)) != rows) return py::none();
        cells[c] = cells_of(array);
        widths[c] = cell_width(array);
    }
    // The part of column `c` in row `r`; null text and empty cell where a list no longer holds a text.
    const auto part = [&](std::size_t c, std::size_t r, bool& sound) {
        RowPart got;
        PyObject* column = held[c].ptr();
        if (cells[c] != nullptr) {
            got.cell = tx::cell_text(cells[c] + r * widths[c], widths[c]);
            return got;
        }
        if (PyList_CheckExact(column)) {
            if (static_cast<std::size_t>(PyList_GET_SIZE(column)) != rows) {
                sound = false;
                return got;
            }
            column = PyList_GET_ITEM(column, static_cast<Py_ssize_t>(r));
        }
        if (!PyUnicode_Check(column)) {
            sound = false;
            return got;
        }
        got.text = column;
        return got;
    };
    const auto length_of = [](const RowPart& p) {
        return p.text != nullptr ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(p.text)) : p.cell.size;
    };
    bool sound = true;
    std::size_t width = 1;
    for (std::size_t r = 0; r < rows && sound; ++r) {
        std::size_t length = 0;
        for (std::size_t c = 0; c < count && sound; ++c) length += length_of(part(c, r, sound));
        width = std::max(width, length);
    }
    if (!sound) return py::none();
    py::array result(py::dtype("U" + std::to_string(width)), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)});
    // Making the array may have run a collection, and any code with it: every
    // part is read and measured again, and a row past the width declines.
    auto* out = static_cast<char32_t*>(result.mutable_data());
    for (std::size_t r = 0; r < rows; ++r) {
        char32_t* row = out + r * width;
        std::size_t at = 0;
        for (std::size_t c = 0; c < count; ++c) {
            const RowPart p = part(c, r, sound);
            const std::size_t length = length_of(p);
            if (!sound || length > width - at) return py::none();
            if (p.text != nullptr) {
                write_units(p.text, static_cast<Py_ssize_t>(length), row + at);
            } else {
                std::copy_n(p.cell.data, length, row + at);
            }
            at += length;
        }
        std::fill(row + at, row + width, char32_t{0});
    }
    return result;
}

// The str_concat row builder. `columns` holds, per argument, a text array of
// `rows` cells, a list of `rows` host texts, or one host text for every row.
py::object concat_rows(const py::list& columns, std::size_t rows, const py::str& delimiter, bool trim, bool sanitize) {
    if (PyUnicode_GET_LENGTH(delimiter.ptr()) == 0 && !sanitize) return concat_plain_rows(columns, rows);
    std::vector<py::object> held;  // keeps the arrays alive while the GIL is released
    std::vector<std::u32string> buffers(columns.size());
    std::vector<std::vector<tx::TextView>> views(columns.size());
    std::vector<tx::Column> plan(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        py::handle column = columns[c];
        tx::Column& entry = plan[c];
        if (PyUnicode_Check(column.ptr())) {
            append_text(buffers[c], column);
            views[c].push_back(tx::TextView{});
            entry.kind = tx::Column::Kind::repeated;
        } else if (PyList_CheckExact(column.ptr())) {
            if (static_cast<std::size_t>(PyList_GET_SIZE(column.ptr())) != rows) return py::none();
            std::vector<std::size_t> sizes(rows);
            for (std::size_t r = 0; r < rows; ++r) {
                PyObject* item = PyList_GET_ITEM(column.ptr(), static_cast<Py_ssize_t>(r));
                if (!PyUnicode_Check(item)) return py::none();
                sizes[r] = append_text(buffers[c], item);
            }
            views[c].resize(rows);
            entry.kind = tx::Column::Kind::views;
            // Views point into the finished buffer, which no longer grows.
            std::size_t at = 0;
            for (std::size_t r = 0; r < rows; ++r) {
                views[c][r] = tx::TextView{buffers[c].data() + at, sizes[r]};
                at += sizes[r];
            }
        } else if (plain_text_array(column)) {
            auto array = python::borrow<py::array>(column);
            if (static_cast<std::size_t>(array.shape(0)) != rows) return py::none();
            entry.kind = tx::Column::Kind::fixed;
            entry.cells = cells_of(array);
            entry.width = cell_width(array);
            held.push_back(array);
        } else {
            return py::none();
        }
    }
    for (std::size_t c = 0; c < plan.size(); ++c) {
        if (plan[c].kind == tx::Column::Kind::repeated) {
            views[c][0] = tx::TextView{buffers[c].data(), buffers[c].size()};
        }
        if (plan[c].kind != tx::Column::Kind::fixed) plan[c].views = views[c].data();
    }
    const std::u32string delim = text_of(delimiter);

    std::u32string out;
    std::vector<std::size_t> ends;
    zentrim::without_gil(
        [&] { tx::concat_rows(plan, rows, tx::TextView{delim.data(), delim.size()}, trim, sanitize, out, ends); });
    std::size_t width = 1;
    std::size_t begin = 0;
    for (std::size_t end : ends) {
        width = std::max(width, end - begin);
        begin = end;
    }
    py::array result = new_text_array(rows, width);
    auto* cells = static_cast<char32_t*>(result.mutable_data());
    begin = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        std::memcpy(cells + r * width, out.data() + begin, (ends[r] - begin) * sizeof(char32_t));
        begin = ends[r];
    }
    return result;
}

// Each cell of a text array split into its part array, gathered in an object array.
py::object split_cells(const py::handle& cells, const py::object& separator, const py::object& max_split,
                       const py::object& max_chars) {
    if (!plain_text_array(cells)) return py::none();
    std::u32string sep;
    const bool has_separator = !separator.is_none();
    if (has_separator) {
        if (!PyUnicode_Check(separator.ptr())) return py::none();
        sep = text_of(separator);
        if (sep.empty()) return py::none();  // the host's own error comes from the general route
    }
    if (!PyLong_CheckExact(max_split.ptr())) return py::none();
    int overflow = 0;
    const long long limit = PyLong_AsLongLongAndOverflow(max_split.ptr(), &overflow);
    if (limit == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return py::none();

    auto array = python::borrow<py::array>(cells);
    const std::size_t count = static_cast<std::size_t>(array.shape(0));
    const std::size_t width = cell_width(array);
    const tx::TextView separator_view{sep.data(), sep.size()};
    std::vector<tx::TextView> parts;
    std::vector<std::size_t> first;
    const char32_t* data = cells_of(array);
    zentrim::without_gil(
        [&] { tx::split_cells(data, count, width, has_separator ? &separator_view : nullptr, limit, parts, first); });

    // Every part array is as wide as its longest part; past `max_chars` in
    // all, no array is made and the general route refuses the result.
    if (!max_chars.is_none()) {
        const unsigned long long most = max_chars.cast<unsigned long long>();
        unsigned long long chars = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t part_width = 1;
            for (std::size_t p = first[i]; p < first[i + 1]; ++p) part_width = std::max(part_width, parts[p].size);
            chars += static_cast<unsigned long long>(first[i + 1] - first[i]) * part_width;
        }
        if (chars > most) return py::none();
    }

    // An object array of `count` cells, each none until its part array is stored.
    npy_intp cells_count = static_cast<npy_intp>(count);
    PyObject* made = PyArray_Empty(1, &cells_count, PyArray_DescrFromType(NPY_OBJECT), 0);
    if (made == nullptr) throw py::error_already_set();
    py::array result = python::steal<py::array>(made);
    auto* slots = static_cast<PyObject**>(result.mutable_data());
    std::vector<py::object> dtypes;  // by width, made once per call
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = first[i];
        const std::size_t end = first[i + 1];
        npy_intp size = static_cast<npy_intp>(end - begin);
        PyObject* piece = nullptr;
        if (begin == end) {
            piece = PyArray_SimpleNew(1, &size, NPY_DOUBLE);
            if (piece == nullptr) throw py::error_already_set();
        } else {
            std::size_t part_width = 1;
            for (std::size_t p = begin; p < end; ++p) part_width = std::max(part_width, parts[p].size);
            if (dtypes.size() <= part_width) dtypes.resize(part_width + 1);
            if (!dtypes[part_width]) dtypes[part_width] = py::dtype("U" + std::to_string(part_width));
            PyObject* descr = dtypes[part_width].ptr();
            Py_INCREF(descr);  // stolen by the constructor
            piece = PyArray_NewFromDescr(&PyArray_Type, reinterpret_cast<PyArray_Descr*>(descr), 1, &size, nullptr,
                                         nullptr, 0, nullptr);
            if (piece == nullptr) throw py::error_already_set();
            auto* out = static_cast<char32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(piece)));
            std::memset(out, 0, (end - begin) * part_width * sizeof(char32_t));
            for (std::size_t p = begin; p < end; ++p) {
                std::memcpy(out + (p - begin) * part_width, parts[p].data, parts[p].size * sizeof(char32_t));
            }
        }
        Py_XSETREF(slots[i], piece);
    }
    return result;
}

// Per cell of a text array: whether `text` occurs in it, or it in `text`.
py::object contains_each(const py::handle& cells, const py::str& text, bool text_in_cells) {
    if (!plain_text_array(cells)) return py::none();
    auto array = python::borrow<py::array>(cells);
    const std::size_t count = static_cast<std::size_t>(array.shape(0));
    const std::u32string needle = text_of(text);
    py::array_t<bool> result(static_cast<py::ssize_t>(count));
    bool* out = result.mutable_data();
    // The width goes through the array's dtype, a reference count: read it while the GIL is held.
    const char32_t* data = cells_of(array);
    const std::size_t width = cell_width(array);
    zentrim::without_gil(
        [&] { tx::contains_each(data, count, width, tx::TextView{needle.data(), needle.size()}, text_in_cells, out); });
    return result;
}

// The cells of a one-dimensional object array of exact texts and nones as a
// list of host texts, each text as it is and a none as `empty` (what the text
// cast with the empty text as default gives); None for any other array or
// cell. The list is made before a cell is read: making it may run a
// collection, and any code with it; nothing runs after.
py::object texts_of_cells(const py::handle& cells, const py::str& empty) {
    if (!PyArray_CheckExact(cells.ptr())) return py::none();
    auto* array = reinterpret_cast<PyArrayObject*>(cells.ptr());
    if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_OBJECT || !PyArray_ISALIGNED(array)) {
        return py::none();
    }
    const npy_intp count = PyArray_DIM(array, 0);
    py::list out = python::steal<py::list>(PyList_New(count));
    if (!out) throw py::error_already_set();
    if (PyArray_DIM(array, 0) != count) return py::none();
    for (npy_intp i = 0; i < count; ++i) {
        PyObject* item = *static_cast<PyObject**>(PyArray_GETPTR1(array, i));
        if (item == nullptr || item == Py_None) {
            item = empty.ptr();
        } else if (!PyUnicode_CheckExact(item)) {
            return py::none();
        }
        Py_INCREF(item);
        PyList_SET_ITEM(out.ptr(), i, item);
    }
    return out;
}

// The length of each text of a list of host texts, as an int64 array; None
// where an item is not an exact text. No Python code runs while the list is read.
py::object text_lengths(const py::handle& texts) {
    if (!PyList_CheckExact(texts.ptr())) return py::none();
    const Py_ssize_t count = PyList_GET_SIZE(texts.ptr());
    py::array_t<std::int64_t> lengths(count);
    if (PyList_GET_SIZE(texts.ptr()) != count) return py::none();
    std::int64_t* out = lengths.mutable_data();
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(texts.ptr(), i);
        // A subclass may count itself otherwise.
        if (!PyUnicode_CheckExact(item)) return py::none();
        out[i] = PyUnicode_GET_LENGTH(item);
    }
    return lengths;
}

}  // namespace

namespace zentrim::functions_kernels {

void register_string(py::module_ m) {
    m.doc() = "Kernels of the string functions.";
    m.def("concat_rows", &concat_rows, py::arg("columns"), py::arg("rows"), py::arg("delimiter"), py::arg("trim"),
          py::arg("sanitize"),
          "The rows of str_concat's array form as a text array, or None for a column it does not take.");
    m.def("split_cells", &split_cells, py::arg("cells"), py::arg("separator"), py::arg("max_split"),
          py::arg("max_chars") = py::none(),
          "Each cell of a text array split into a part array, in an object array; None where it declines, "
          "also when the part arrays would hold more than max_chars characters in all.");
    m.def("text_lengths", &text_lengths, py::arg("texts"),
          "The length of each text of a list of texts, as an int64 array; None where an item is not a text.");
    m.def("texts_of_cells", &texts_of_cells, py::arg("cells"), py::arg("empty"),
          "The cells of a one-dimensional object array of texts and nones as a list, none as empty; None where it "
          "declines.");
    m.def("contains_each", &contains_each, py::arg("cells"), py::arg("text"), py::arg("text_in_cells"),
          "Per cell of a text array, whether text occurs in it (or it in text); None where it declines.");
}

}  // namespace zentrim::functions_kernels
