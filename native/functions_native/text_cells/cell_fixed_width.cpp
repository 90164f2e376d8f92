// The one pass of the text lifting over a caller's fixed-width text array
// (cell_results.hpp): what the route gives such an array, computed cell by
// cell as the pass over object cells computes it.
//
// The route copies the texts into an array as wide as the longest (a
// "<U" cell holds no none, and reads back without its trailing NULs) and
// runs numpy's routine over it; an array of another layout is first read
// as host texts, which weighs them as it weighs object cells. A cell here is
// read in place and its kernel writes its result straight into its cell of
// the result, as numpy's own call writes it; only a cell the kernel declines
// (a case map outside the byte maps) takes the host's own step.
#include <algorithm>
#include <cstdint>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
#include "functions_native/text_cells/cell_ops.hpp"
#include "functions_native/text_cells/cell_results.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {
namespace {

Py_UCS4* fixed_cells_of(const py::object& texts) {
    return static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(texts.ptr())));
}

// The host text a valid cell reads back as.
py::object host_text(const FixedWidthCells::Cell& cell) { return FixedWidthCells::text(cell); }

// The copy's measure: the longest text (at least 1) and the characters held.
void measure_cells(FixedWidthCells& cells, Measure& m) {
    m.count = cells.count();
    std::size_t longest = 1;
    for (npy_intp i = 0; i < m.count; ++i) {
        const auto length = static_cast<std::size_t>(cells.read(i).length);
        longest = std::max(longest, length);
        m.held += static_cast<Size>(length);
    }
    m.width = longest;
}

// What one walk of the text results saw: the longest text read, and the
// longest result (a host case map longer than the cells it was written
// into is left out; `longest_result` still tells its length).
struct Walked {
    std::size_t longest_text = 0;
    std::size_t longest_result = 0;
};

// Each cell's text result written into `out`, `width` units a cell; false
// where a cell is no text the host reads back or the array changed under the pass.
bool write_texts(const Call& call, FixedWidthCells& cells, const py::object& out, std::size_t width, Walked& walked,
                 bool valid_only) {
    Py_UCS4* written = fixed_cells_of(out);
    const npy_intp count = cells.count();
    // One walk per operation, its kernel inlined; the index reached is kept
    // across the host steps, which leave the walk and come back.
    npy_intp i = 0;
    while (i < count) {
        const FixedWidthCells::Cell* declined = nullptr;
        FixedWidthCells::Cell cell;
        // The longest lengths kept in locals and the cell read into its own:
        // written through memory, each cell's would wait on the last's store.
        std::size_t longest_text = walked.longest_text;
        std::size_t longest_result = walked.longest_result;
        const long long stopped = with_kernel<Py_UCS4>(call.pass->op, [&](auto kernel) {
            for (; i < count; ++i) {
                const FixedWidthCells::Cell read = cells.read(i);
                if (valid_only && !read.valid()) return -1LL;
                const auto length = static_cast<std::size_t>(read.length);
                longest_text = std::max(longest_text, length);
                Py_UCS4* at = written + static_cast<std::size_t>(i) * width;
                const long long made = kernel(read.data, length, call.args, at, width);
                if (made < 0) {
                    std::fill_n(at, width, Py_UCS4{0});
                    cell = read;
                    declined = &cell;
                    return 0LL;
                }
                longest_result = std::max(longest_result, static_cast<std::size_t>(made));
            }
            return 0LL;
        });
        walked.longest_text = longest_text;
        walked.longest_result = longest_result;
        if (stopped < 0) return false;
        if (declined == nullptr) break;
        // The host's own step for the cell the kernel declined. Past the last
        // code point a cell is no text the host can read back: the route
        // fails or reads it otherwise, so such an array takes the route (a
        // kernel reads such units as numpy's routine does).
        if (!cell.valid()) return false;
        py::object text = host_text(cell);
        py::object result = text_result(call, text.ptr());
        const auto result_length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(result.ptr()));
        walked.longest_result = std::max(walked.longest_result, result_length);
        if (result_length <= width) write_cell(written + static_cast<std::size_t>(i) * width, width, result.ptr());
        if (!cells.unchanged()) return false;
        ++i;
    }
    return true;
}

// The texts written at `width`, then, where a host map came out longer,
// every cell written again into an array as wide as the longest, so that no
// map is held meanwhile.
py::object texts_at(const Call& call, FixedWidthCells& cells, PyArrayObject* array, std::size_t width, Walked& walked,
                    bool valid_only = false) {
    py::object out = zeroed_unicode_like(array, width);
    if (!write_texts(call, cells, out, width, walked, valid_only)) return py::object();
    if (walked.longest_result <= width) return out;
    const std::size_t longest = walked.longest_result;
    py::object wide = zeroed_unicode_like(array, longest);
    Walked again;
    if (!write_texts(call, cells, wide, longest, again, valid_only) || again.longest_result != longest)
        return py::object();
    return wide;
}

// `out`, texts written by texts_at, `width` characters wide, its cells cut there.
py::object narrowed_to(const py::object& out, PyArrayObject* array, std::size_t width) {
    const auto made = static_cast<std::size_t>(PyArray_ITEMSIZE(reinterpret_cast<PyArrayObject*>(out.ptr())) / 4);
    if (made == width) return out;
    py::object narrowed = zeroed_unicode_like(array, width);
    const auto count = static_cast<std::size_t>(PyArray_SIZE(array));
    const Py_UCS4* from = fixed_cells_of(out);
    Py_UCS4* to = fixed_cells_of(narrowed);
    for (std::size_t i = 0; i < count; ++i) std::copy_n(from + i * made, width, to + i * width);
    return narrowed;
}

// Whether the texts may take the pass: an array of another layout is read
// as host texts first, which are weighed as object cells are; too uneven
// for one copy, they take the lifting's runs.
bool takes_the_pass(PyArrayObject* array, const Measure& m) {
    return zentrim::plain_array::readable_block(array) ||
           zentrim::settings::fits_fixed_width(static_cast<Size>(m.count), m.width, m.held);
}

// The case maps, strips and text casts: as wide as the copy (its longest
// text) or the longest map.
py::object texts_of(const Call& call, FixedWidthCells& cells, PyArrayObject* array) {
    if (!zentrim::plain_array::readable_block(array)) {
        // An array of another layout is weighed as host texts first, as the route weighs them.
        Measure m;
        measure_cells(cells, m);
        if (!takes_the_pass(array, m)) return py::object();
        Walked walked;
        return texts_at(call, cells, array, m.width, walked);
    }
    // One walk at the caller's width, as numpy's own call writes it: the
    // copy's width is known at its end (the pages of a wide array's mostly
    // empty cells are never touched, being zero as made).
    const std::size_t width = std::max<std::size_t>(cells.width(), 1);
    Walked walked;
    py::object out = texts_at(call, cells, array, width, walked);
    if (!out) return out;
    // Narrowed to the copy's width: a result shorter than the text leaves it as wide as the text.
    return narrowed_to(out, array, std::max<std::size_t>({walked.longest_text, walked.longest_result, 1}));
}

// Whether a cell of the caller's plain array, read from the first, is long
// enough for the padding's weighing to pass: then the cells need no measure
// of their own before they are written.
bool padding_passes_unmeasured(const Call& call, FixedWidthCells& cells, PyArrayObject* array) {
    if (!zentrim::plain_array::readable_block(array)) return false;
    const auto count = static_cast<Size>(cells.count());
    const auto widest = static_cast<Size>(cells.width());
    const Size from = padding_passes_from(call, count, widest);
    if (from > widest) return false;
    for (npy_intp i = 0; from > 0 && i < cells.count(); ++i) {
        if (static_cast<Size>(cells.read(i).length) >= from) return cells.unchanged();
    }
    return from == 0 && cells.unchanged();
}

// The paddings: as wide as asked (at least one character), weighed first as the route weighs them.
py::object padded_of(const Call& call, FixedWidthCells& cells, PyArrayObject* array) {
    const auto width = static_cast<std::size_t>(std::max<Py_ssize_t>(call.width, 1));
    if (padding_passes_unmeasured(call, cells, array)) {
        // One walk: each cell checked as it is written.
        Walked walked;
        return texts_at(call, cells, array, width, walked, true);
    }
    // numpy's padding of a unit past the last code point differs between its
    // releases (a copy of the unit, or an error): such an array takes the
    // route, where the numpy in use decides.
    for (npy_intp i = 0; i < cells.count(); ++i) {
        if (!cells.read(i).valid()) return py::object();
    }
    Measure m;
    measure_cells(cells, m);
    if (!takes_the_pass(array, m)) return py::object();
    check_padded(call, m);
    // Reading the limit may have run code.
    if (!cells.unchanged()) return py::object();
    Walked walked;
    return texts_at(call, cells, array, width, walked);
}

// Whether a replacement that makes no text longer, over the caller's plain
// array, passes the route's weighing without a measure of the cells: the
// limit read as the weighing reads it, then lifted, or a size within it, or
// a cell found at least as long as the text sought.
bool replacement_passes_unmeasured(const Call& call, FixedWidthCells& cells, PyArrayObject* array) {
    const Py_ssize_t sought = PyUnicode_GET_LENGTH(call.operand);
    if (!zentrim::plain_array::readable_block(array) || PyUnicode_GET_LENGTH(call.other) > sought) return false;
    const auto count = static_cast<Size>(cells.count());
    const Size cap = read_size_limit();
    if (cap == kNoBound || saturating_mul(count, static_cast<Size>(sought)) <= cap) return cells.unchanged();
    for (npy_intp i = 0; i < cells.count(); ++i) {
        if (cells.read(i).length >= sought) return cells.unchanged();
    }
    return false;
}

// The replacements, as wide as the longest, each counted before any is
// made, in the walk that measures the copy; refused first as the route's
// replacement refuses. One that makes no text longer is written at the
// array's width in one walk, then narrowed to its longest text.
py::object replaced_of(const Call& call, FixedWidthCells& cells, PyArrayObject* array) {
    if (replacement_passes_unmeasured(call, cells, array)) {
        Walked walked;
        py::object out = texts_at(call, cells, array, std::max<std::size_t>(cells.width(), 1), walked, true);
        if (!out) return out;
        out = narrowed_to(out, array, std::max<std::size_t>(walked.longest_result, 1));
        return PyUnicode_GET_LENGTH(call.other) > 0 ? out : as_wide_as_longest(out);
    }
    Measure m;
    m.count = cells.count();
    Py_ssize_t longest = 1;
    std::size_t widest = 1;
    for (npy_intp i = 0; i < m.count; ++i) {
        const FixedWidthCells::Cell cell = cells.read(i);
        if (!cell.valid()) return py::object();
        const auto length = static_cast<std::size_t>(cell.length);
        widest = std::max(widest, length);
        m.held += static_cast<Size>(length);
        longest = std::max(longest, replaced_units_length(call, cell.data, length));
    }
    m.width = widest;
    if (!takes_the_pass(array, m)) return py::object();
    check_fixed_replaced(call, m, static_cast<Size>(longest));
    if (!cells.unchanged()) return py::object();
    Walked walked;
    py::object out = texts_at(call, cells, array, static_cast<std::size_t>(longest), walked);
    // Only a text replaced by nothing can end a result in NULs, which are no part of it.
    if (!out || PyUnicode_GET_LENGTH(call.other) > 0) return out;
    return as_wide_as_longest(out);
}

// Whether a cell starts with the text sought by its units alone: a prefix
// ending in a unit other than NUL that matches a cell's first units lies
// within its text, since every unit past the text is NUL; the cells need no measure.
bool prefix_read_unmeasured(const Call& call, const FixedWidthCells& cells) {
    const auto& a = call.args;
    return call.pass->op == Op::startswith && cells.in_place() && a.sought_length > 0 &&
           a.sought_length <= cells.width() && a.sought[a.sought_length - 1] != 0;
}

py::object values_of(const Call& call, FixedWidthCells& cells, PyArrayObject* array) {
    const bool truth = gives_truth(call.pass->op);
    py::object out = zentrim::plain_array::new_like(array, truth ? NPY_BOOL : NPY_INT64);
    void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()));
    const npy_intp count = cells.count();
    if (prefix_read_unmeasured(call, cells)) {
        const auto& a = call.args;
        auto* truths = static_cast<npy_bool*>(data);
        for (npy_intp i = 0; i < count; ++i) {
            const Py_UCS4* units = cells.units(i);
            truths[i] = std::equal(a.sought, a.sought + a.sought_length, units) ? NPY_TRUE : NPY_FALSE;
        }
        return out;
    }
    // The units are compared as they lie, as numpy's routine compares them
    // (a unit past the last code point included); one walk per operation, its kernel inlined.
    with_kernel<Py_UCS4>(call.pass->op, [&](auto kernel) {
        for (npy_intp i = 0; i < count; ++i) {
            const FixedWidthCells::Cell cell = cells.read(i);
            const long long value =
                kernel(cell.data, static_cast<std::size_t>(cell.length), call.args, nullptr, std::size_t{0});
            if (truth) {
                static_cast<npy_bool*>(data)[i] = value != 0 ? NPY_TRUE : NPY_FALSE;
            } else {
                static_cast<std::int64_t*>(data)[i] = value;
            }
        }
        return 0LL;
    });
    return out;
}

}  // namespace

py::object fixed_width_results(const Call& call, PyArrayObject* array) {
    FixedWidthCells cells(array);
    const Op op = call.pass->op;
    if (!gives_text(op)) {
        // A number or truth per cell, whatever the copy's width: measured only where the copy may not be made.
        if (!zentrim::plain_array::readable_block(array)) {
            Measure m;
            measure_cells(cells, m);
            if (!takes_the_pass(array, m)) return py::object();
        }
        return values_of(call, cells, array);
    }
    if (op == Op::replace) return replaced_of(call, cells, array);
    if (is_padding(op)) return padded_of(call, cells, array);
    return texts_of(call, cells, array);
}

}  // namespace zentrim::functions_native::cells
