// Bindings of str_concat's row writer. Its columns are read where they are:
// numpy's fixed-width text arrays ("<U", C order, native byte order), lists
// of host texts, one-dimensional object arrays of exact texts and nones (a
// pandas text column as its caller holds it), and single texts repeated in
// every row. The writer answers None for any other column or cell, so the
// caller keeps its own route, which casts each cell.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/held_texts.hpp"
#include "common/numpy_api_table.hpp"
#include "common/python_ref.hpp"
#include "functions_kernels/concat_parts.hpp"
#include "functions_kernels/registers.hpp"
#include "functions_kernels/string_texts.hpp"
#include "kernels/string.hpp"

namespace py = pybind11;
namespace python = zentrim::python;
namespace tx = zentrim::text;
namespace texts = zentrim::functions_kernels::string_texts;

// The names of this file live apart from the other string bindings', which
// share one unity build with it.
namespace concat_writer {
namespace {

// The rows' lengths before any delimiter: the longest and their sum.
struct Measure {
    std::size_t longest = 0;
    unsigned long long total = 0;
};

// `weigh`, when not None, is called with the longest row and the sum of the
// rows (their parts, delimiters apart) before anything is built, and raises
// to refuse them; a true answer asks for the rows as host texts (too uneven
// for one fixed-width array).
bool weigh_rows(const py::object& weigh, const Measure& measure) {
    if (weigh.is_none()) return false;
    py::object answer = weigh(measure.longest, measure.total);
    const int host = PyObject_IsTrue(answer.ptr());
    if (host < 0) throw py::error_already_set();
    return host != 0;
}

// The object array of host texts that the rows become, where they are too
// uneven for one text array. Every text made for a row, on either writer, is
// handed over here, so this is where all of them, and their sizes, are seen
// before the array is answered.
// The texts are counted there too, by `hold(bytes)` (when not None),
// against the evaluation's bound as they are made.
class HostRows {
public:
    HostRows(std::size_t rows, const py::object& hold) : counted_(Hold{&hold}) {
        npy_intp count = static_cast<npy_intp>(rows);
        array_ = zentrim::steal_or_throw(PyArray_SimpleNew(1, &count, NPY_OBJECT));
        slots_ = static_cast<PyObject**>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array_.ptr())));
    }

    // Takes over `text`, the text of row `r` (below the rows); true where
    // the count was handed over, which may have run any code.
    bool take(std::size_t r, PyObject* text) {
        // Ours alone: nothing else reaches its cells. In its slot before it
        // is counted, so that a refusal leaves nothing behind.
        Py_XSETREF(slots_[r], text);
        return counted_.add(text);
    }

    py::object answer() {
        counted_.finish();
        return std::move(array_);
    }

private:
    struct Hold {
        const py::object* hold;
        void operator()(unsigned long long bytes) const {
            if (!hold->is_none()) (*hold)(bytes);
        }
    };

    zentrim::HeldTexts<Hold> counted_;
    py::object array_;
    PyObject** slots_ = nullptr;
};

// An object array of `rows` host texts, row `r` the code points of `out`
// from ends[r - 1] (or 0) to ends[r], the texts counted by `hold(bytes)`
// (when not None) against the evaluation's bound as they are made.
py::object host_rows(const char32_t* out, const std::vector<std::size_t>& ends, const py::object& hold) {
    HostRows rows(ends.size(), hold);
    std::size_t begin = 0;
    for (std::size_t r = 0; r < ends.size(); ++r) {
        PyObject* text =
            PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out + begin, static_cast<Py_ssize_t>(ends[r] - begin));
        if (text == nullptr) throw py::error_already_set();
        rows.take(r, text);
        begin = ends[r];
    }
    return rows.answer();
}

// A text array of `rows` cells `width` code points wide, every code point
// zero: numpy takes fresh memory from the system already zeroed, so only the
// texts need writing.
py::array text_array(std::size_t rows, std::size_t width) {
    py::dtype type("U" + std::to_string(width));
    npy_intp count = static_cast<npy_intp>(rows);
    // The array takes over the descriptor's reference.
    auto* descr = reinterpret_cast<PyArray_Descr*>(type.release().ptr());
    return python::steal<py::array>(zentrim::steal_or_throw(PyArray_Zeros(1, &count, descr, 0)).release());
}

// The largest code point a part may hold, as the narrowest kind of host
// text that holds it tells: a host text's own kind bound (a host text is
// always of the narrowest kind that holds it), a cell's largest code point.
Py_UCS4 part_max_char(const Part& part) {
    if (part.text != nullptr) return PyUnicode_MAX_CHAR_VALUE(part.text);
    char32_t largest = 0;
    for (std::size_t i = 0; i < part.cell.size; ++i) largest = std::max(largest, part.cell.data[i]);
    return static_cast<Py_UCS4>(largest);
}

// `count` code units of one width copied into units of another that holds
// every one of them.
template <class From, class To>
void copy_units(const From* __restrict from, std::size_t count, To* __restrict to) {
    if constexpr (sizeof(From) == sizeof(To)) {
        std::memcpy(to, from, count * sizeof(To));
    } else {
        for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<To>(from[i]);
    }
}

template <class To>
void write_part_as(const Part& part, std::size_t count, To* to) {
    if (part.text == nullptr) {
        copy_units(reinterpret_cast<const Py_UCS4*>(part.cell.data), count, to);
        return;
    }
    const void* data = PyUnicode_DATA(part.text);
    switch (PyUnicode_KIND(part.text)) {
        case PyUnicode_1BYTE_KIND: copy_units(static_cast<const Py_UCS1*>(data), count, to); return;
        case PyUnicode_2BYTE_KIND: copy_units(static_cast<const Py_UCS2*>(data), count, to); return;
        default: copy_units(static_cast<const Py_UCS4*>(data), count, to); return;
    }
}

// The `count` code points of `part` written into the new host text `text`
// from code point `at`; the text's kind holds every one of them.
void write_part(const Part& part, std::size_t count, PyObject* text, std::size_t at) {
    void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: write_part_as(part, count, static_cast<Py_UCS1*>(data) + at); return;
        case PyUnicode_2BYTE_KIND: write_part_as(part, count, static_cast<Py_UCS2*>(data) + at); return;
        default: write_part_as(part, count, static_cast<Py_UCS4*>(data) + at); return;
    }
}

// The host text of one row, `length` code points of `parts`, the largest of
// which is at most `max_char`. A cell past the last code point (a view of
// other numbers as texts) is taken as the host takes it from a buffer of code
// points, `spare`.
PyObject* row_text(const std::vector<Part>& parts, std::size_t length, Py_UCS4 max_char, std::u32string& spare) {
    PyObject* text = nullptr;
    if (max_char > 0x10ffff) {
        spare.resize(length);
        std::size_t at = 0;
        for (const Part& each : parts) {
            write_part_as(each, each.size(), reinterpret_cast<Py_UCS4*>(spare.data()) + at);
            at += each.size();
        }
        text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, spare.data(), static_cast<Py_ssize_t>(length));
    } else {
        text = PyUnicode_New(static_cast<Py_ssize_t>(length), max_char);
        if (text == nullptr) throw py::error_already_set();
        std::size_t at = 0;
        for (const Part& each : parts) {
            write_part(each, each.size(), text, at);
            at += each.size();
        }
    }
    if (text == nullptr) throw py::error_already_set();
    return text;
}

// The rows with no delimiter and no whitespace clean-up: each row is its
// parts one after the other, so its length is their sum, measured before a
// code point is copied. The parts are read straight from the host texts and
// the cells into the result, with no buffer between: into the text array's
// cells, or, for host texts, into each row's own text, made at the
// narrowest kind its parts need.
py::object concat_plain_rows(const std::vector<py::object>& columns, std::size_t rows, const py::object& weigh,
                             const py::object& hold) {
    std::vector<Source> sources;
    if (!open_sources(columns, rows, sources)) return py::none();
    Measure measure;
    Part part;
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t length = 0;
        for (const Source& source : sources) {
            if (r + rows_ahead < rows) prefetch_part(source, r + rows_ahead);
            if (!read_part(source, rows, r, part)) return py::none();
            length += part.size();
        }
        measure.longest = std::max(measure.longest, length);
        measure.total += length;
    }
    const bool host = weigh_rows(weigh, measure);
    const std::size_t width = host ? measure.longest : std::max<std::size_t>(measure.longest, 1);
    std::optional<HostRows> texts_out;
    py::array result;
    char32_t* cells_out = nullptr;
    if (host) {
        texts_out.emplace(rows, hold);
    } else {
        result = text_array(rows, width);
        cells_out = static_cast<char32_t*>(result.mutable_data());
    }
    // Weighing and making the array may have run any code: the columns are
    // opened and every part read and measured again, and a row past the
    // width, or rows that no longer reach it or their sum, decline.
    if (!open_sources(columns, rows, sources)) return py::none();
    std::vector<Part> parts(sources.size());
    std::u32string spare;
    std::size_t longest = 0;
    unsigned long long written = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t length = 0;
        Py_UCS4 max_char = 0;
        for (std::size_t c = 0; c < sources.size(); ++c) {
            if (r + rows_ahead < rows) prefetch_part(sources[c], r + rows_ahead);
            if (!read_part(sources[c], rows, r, parts[c])) return py::none();
            if (parts[c].size() > width - length) return py::none();
            length += parts[c].size();
            if (host) max_char = std::max(max_char, part_max_char(parts[c]));
        }
        longest = std::max(longest, length);
        written += length;
        if (host) {
            // Counting the texts made may run any code: the columns are
            // opened again before the next row is read.
            if (texts_out->take(r, row_text(parts, length, max_char, spare)) && !open_sources(columns, rows, sources)) {
                return py::none();
            }
            continue;
        }
        char32_t* row = cells_out + r * width;
        std::size_t at = 0;
        for (const Part& each : parts) {
            if (each.text != nullptr) {
                write_units(each.text, each.size(), row + at);
            } else {
                std::copy_n(each.cell.data, each.size(), row + at);
            }
            at += each.size();
        }
    }
    if (longest != measure.longest || written != measure.total) return py::none();
    return host ? texts_out->answer() : py::object(std::move(result));
}

// The row builder. `columns` holds, per argument, a text array of `rows`
// cells, a list of `rows` host texts, an object array of `rows` exact texts
// and nones, or one host text for every row.
py::object concat_rows(const py::list& given, std::size_t rows, const py::str& delimiter, bool trim, bool sanitize,
                       const py::object& weigh, const py::object& hold) {
    std::vector<py::object> columns;  // kept alive whatever happens to the caller's list
    for (const py::handle column : given) columns.push_back(python::borrow(column));
    if (PyUnicode_GET_LENGTH(delimiter.ptr()) == 0 && !sanitize) return concat_plain_rows(columns, rows, weigh, hold);

    std::vector<Source> sources;
    if (!open_sources(columns, rows, sources)) return py::none();
    // The host texts are copied out as code points, so the rows are built
    // with the GIL released; the fixed-width cells are read in place.
    std::vector<std::u32string> buffers(columns.size());
    std::vector<std::vector<tx::TextView>> views(columns.size());
    std::vector<std::vector<std::size_t>> sizes(columns.size());
    Part part;
    for (std::size_t c = 0; c < sources.size(); ++c) {
        const Source& source = sources[c];
        if (source.kind == Source::Kind::cells) continue;
        const std::size_t count = source.kind == Source::Kind::text ? 1 : rows;
        sizes[c].resize(count);
        for (std::size_t r = 0; r < count; ++r) {
            if (!read_part(source, rows, r, part)) return py::none();
            sizes[c][r] = part.text != nullptr ? texts::append_text(buffers[c], part.text) : 0;
        }
    }
    Measure measure;
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t length = 0;
        for (std::size_t c = 0; c < sources.size(); ++c) {
            switch (sources[c].kind) {
                case Source::Kind::cells:
                    length += tx::cell_text(sources[c].cells + r * sources[c].width, sources[c].width).size;
                    break;
                case Source::Kind::text: length += sizes[c][0]; break;
                case Source::Kind::list:
                case Source::Kind::objects: length += sizes[c][r]; break;
            }
        }
        measure.longest = std::max(measure.longest, length);
        measure.total += length;
    }
    const bool host = weigh_rows(weigh, measure);
    // Weighing may have run any code: the fixed-width cells are found again.
    std::vector<Source> cells;
    if (!open_sources(columns, rows, cells)) return py::none();
    std::vector<tx::Column> plan(columns.size());
    for (std::size_t c = 0; c < plan.size(); ++c) {
        tx::Column& entry = plan[c];
        if (sources[c].kind == Source::Kind::cells) {
            if (cells[c].kind != Source::Kind::cells) return py::none();
            entry.kind = tx::Column::Kind::fixed;
            entry.cells = cells[c].cells;
            entry.width = cells[c].width;
            continue;
        }
        // Views point into the finished buffer, which no longer grows.
        views[c].resize(sizes[c].size());
        std::size_t at = 0;
        for (std::size_t r = 0; r < sizes[c].size(); ++r) {
            views[c][r] = tx::TextView{buffers[c].data() + at, sizes[c][r]};
            at += sizes[c][r];
        }
        entry.kind = sources[c].kind == Source::Kind::text ? tx::Column::Kind::repeated : tx::Column::Kind::views;
        entry.views = views[c].data();
    }
    const std::u32string delim = texts::text_of(delimiter.ptr());

    // The rows only shrink from their measure: the buffer never grows while they are built.
    std::u32string out;
    out.reserve(measure.total + (columns.empty() ? 0 : rows * (columns.size() - 1) * delim.size()));
    std::vector<std::size_t> ends;
    zentrim::without_gil(
        [&] { tx::concat_rows(plan, rows, tx::TextView{delim.data(), delim.size()}, trim, sanitize, out, ends); });
    if (host) return host_rows(out.data(), ends, hold);
    std::size_t width = 1;
    std::size_t begin = 0;
    for (std::size_t end : ends) {
        width = std::max(width, end - begin);
        begin = end;
    }
    py::array result = text_array(rows, width);
    auto* cells_out = static_cast<char32_t*>(result.mutable_data());
    begin = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        char32_t* row = cells_out + r * width;
        std::copy(out.data() + begin, out.data() + ends[r], row);
        begin = ends[r];
    }
    return result;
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
}  // namespace concat_writer

namespace zentrim::functions_kernels {

void register_string_concat(py::module_ m) {
    m.def("concat_rows", &concat_writer::concat_rows, py::arg("columns"), py::arg("rows"), py::arg("delimiter"),
          py::arg("trim"), py::arg("sanitize"), py::arg("weigh") = py::none(), py::arg("hold") = py::none(),
          "The rows of str_concat's array form as a text array (host texts where weigh asks, counted by "
          "hold(bytes) as they are made), or None for a column or cell it does not take.");
    m.def("text_lengths", &concat_writer::text_lengths, py::arg("texts"),
          "The length of each text of a list of texts, as an int64 array; None where an item is not a text.");
}

}  // namespace zentrim::functions_kernels
