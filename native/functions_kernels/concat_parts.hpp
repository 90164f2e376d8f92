// The parts of str_concat's rows as its writer reads them, where they are:
// the columns opened (numpy's fixed-width text arrays, lists of host texts,
// object arrays of exact texts and nones, single texts), each row's part
// read, and its code points written out. Of internal linkage, included by
// register_string_concat.cpp alone, whose unity build it shares.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/numpy_api_table.hpp"
#include "common/python_ref.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/string.hpp"

namespace concat_writer {
namespace {

namespace py = pybind11;
namespace python = zentrim::python;
namespace texts = zentrim::functions_kernels::string_texts;
namespace tx = zentrim::text;

// One argument of the array form as the writer reads it. The caller's list
// of columns holds every value for the length of the call.
struct Source {
    enum class Kind { text, list, cells, objects };
    Kind kind = Kind::text;
    PyObject* value = nullptr;
    const char32_t* cells = nullptr;  // cells: rows * width code points
    std::size_t width = 0;
    const char* objects = nullptr;  // objects: the first cell, `stride` bytes apart
    npy_intp stride = 0;
};

// A one-dimensional object array of `rows` cells whose pointers can be read in place.
bool object_vector(PyObject* value, std::size_t rows) {
    if (!PyArray_CheckExact(value)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_OBJECT && PyArray_ISALIGNED(array) &&
           static_cast<std::size_t>(PyArray_DIM(array, 0)) == rows;
}

// Each column as the writer reads it; false for a column it does not take.
// Opened again after any Python code ran, as arrays may have changed since.
bool open_sources(const std::vector<py::object>& columns, std::size_t rows, std::vector<Source>& sources) {
    sources.assign(columns.size(), Source{});
    for (std::size_t c = 0; c < columns.size(); ++c) {
        Source& source = sources[c];
        PyObject* column = columns[c].ptr();
        source.value = column;
        if (PyUnicode_Check(column)) {
            source.kind = Source::Kind::text;
        } else if (PyList_CheckExact(column)) {
            if (static_cast<std::size_t>(PyList_GET_SIZE(column)) != rows) return false;
            source.kind = Source::Kind::list;
        } else if (texts::plain_vector(column)) {
            if (static_cast<std::size_t>(PyArray_DIM(reinterpret_cast<PyArrayObject*>(column), 0)) != rows) {
                return false;
            }
            source.kind = Source::Kind::cells;
            source.cells = texts::cells_of(column);
            source.width = texts::cell_width(column);
        } else if (object_vector(column, rows)) {
            auto* array = reinterpret_cast<PyArrayObject*>(column);
            source.kind = Source::Kind::objects;
            source.objects = static_cast<const char*>(PyArray_DATA(array));
            source.stride = PyArray_STRIDE(array, 0);
        } else {
            return false;
        }
    }
    return true;
}

// The cell of an object column in row `r`, below its rows.
inline PyObject* object_at(const Source& source, std::size_t r) {
    return *reinterpret_cast<PyObject* const*>(source.objects + static_cast<npy_intp>(r) * source.stride);
}

// One part of a row: a host text, or the text of a fixed-width cell (empty for a none).
struct Part {
    PyObject* text = nullptr;
    tx::TextView cell;

    std::size_t size() const {
        return text != nullptr ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) : cell.size;
    }
};

// The part of `source` in row `r` (below the rows the source was opened
// for); false where the cell is no text the writer takes. Runs no Python code.
bool read_part(const Source& source, std::size_t rows, std::size_t r, Part& part) {
    part = Part{};
    switch (source.kind) {
        case Source::Kind::text: part.text = source.value; return true;
        case Source::Kind::cells: part.cell = tx::cell_text(source.cells + r * source.width, source.width); return true;
        case Source::Kind::list: {
            // A list holds what the text cast gave, a subclass of text included, written as its code points.
            if (static_cast<std::size_t>(PyList_GET_SIZE(source.value)) != rows) return false;
            PyObject* item = PyList_GET_ITEM(source.value, static_cast<Py_ssize_t>(r));
            if (!PyUnicode_Check(item)) return false;
            part.text = item;
            return true;
        }
        case Source::Kind::objects: {
            PyObject* item = object_at(source, r);
            // The text cast gives a none the empty text; a subclass may write itself otherwise.
            if (item == nullptr || item == Py_None) return true;
            if (!PyUnicode_CheckExact(item)) return false;
            part.text = item;
            return true;
        }
    }
    return false;
}

// `count` code units widened into `to`, written so that the compiler may do
// many at once.
template <class Unit>
void widen(const Unit* __restrict from, std::size_t count, char32_t* __restrict to) {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
}

// Rows ahead whose texts are asked of memory before they are read: the
// cells of an object column point all over the heap.
constexpr std::size_t rows_ahead = 16;

// Asks for the text of `source` in row `r` (below its rows) to be brought near.
inline void prefetch_part(const Source& source, std::size_t r) {
    if (source.kind != Source::Kind::objects) return;
    __builtin_prefetch(object_at(source, r));
}

// The code points of `text` written widened into `to`.
void write_units(PyObject* text, std::size_t count, char32_t* to) {
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: widen(static_cast<const Py_UCS1*>(data), count, to); return;
        case PyUnicode_2BYTE_KIND: widen(static_cast<const Py_UCS2*>(data), count, to); return;
        default: std::memcpy(to, data, count * sizeof(char32_t)); return;
    }
}

}  // namespace
}  // namespace concat_writer
