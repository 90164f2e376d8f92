// The one pass of the text lifting over a caller's fixed-width text array
// (cell_results.hpp): what the route gives such an array, computed cell by
// cell as the pass over object cells computes it.
//
// The route copies the texts into an array as wide as the longest (a
// "<U" cell holds no none, and reads back without its trailing NULs) and
// runs numpy's routine over it; an array of another layout is first read
// as host texts, which weighs them as it weighs object cells. A cell here is
// read in place; one of one byte a character is worked on as bytes, any
// other as the host text it reads back as, by the object pass's own steps.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/plain_array.hpp"
#include "functions_native/text_cells/cell_ops.hpp"
#include "functions_native/text_cells/cell_results.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"
#include "kernels/string_chars.hpp"

namespace py = pybind11;
using zentrim::steal_or_throw;

namespace zentrim::functions_native::cells {
namespace {

// One cell at a time, as read: its units, and its bytes where each unit
// fits in one.
class CellText {
public:
    explicit CellText(PyArrayObject* array)
        : cells_(array), scratch_(std::max<std::size_t>(cells_.width(), 1)), bytes_(scratch_.size()) {}

    const FixedWidthCells& cells() const { return cells_; }

    // Reads the cell at `at`; false where it holds a unit past the last code point.
    bool read(npy_intp at) {
        units_ = cells_.read(at, scratch_.data(), length_);
        // Narrowed as it is tested, in one walk: the bytes are read only where every unit fits.
        Py_UCS4 any = 0;
        std::uint8_t* bytes = bytes_.data();
        for (std::size_t i = 0; i < length_; ++i) {
            any |= units_[i];
            bytes[i] = static_cast<std::uint8_t>(units_[i]);
        }
        // Past the last code point a cell is no text the host can read back:
        // the route fails or reads it otherwise, so such an array takes the route.
        if (any > kLastCodePoint && *std::max_element(units_, units_ + length_) > kLastCodePoint) return false;
        one_byte_ = any < 256;
        ascii_ = any < 128;
        return true;
    }

    // The units of the cell at `at`, not tested: a cell past the last code
    // point is read as the caller holds it.
    const Py_UCS4* units_of(npy_intp at, std::size_t& length) { return cells_.read(at, scratch_.data(), length); }

    // The length of the cell at `at`, not read further.
    std::size_t length_of(npy_intp at) {
        std::size_t length = 0;
        cells_.read(at, scratch_.data(), length);
        return length;
    }

    std::size_t length() const { return length_; }
    bool one_byte() const { return one_byte_; }
    Bytes bytes() const { return Bytes{bytes_.data(), length_, ascii_}; }
    // The host text the cell reads back as.
    py::object text() const {
        return steal_or_throw(
            PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, units_, static_cast<Py_ssize_t>(length_)));
    }

private:
    FixedWidthCells cells_;
    std::vector<Py_UCS4> scratch_;
    std::vector<std::uint8_t> bytes_;
    const Py_UCS4* units_ = nullptr;
    std::size_t length_ = 0;
    bool one_byte_ = false;
    bool ascii_ = false;
};

Py_UCS4* fixed_cells_of(const py::object& texts) {
    return static_cast<Py_UCS4*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(texts.ptr())));
}

// The copy's measure: the longest text (at least 1) and the characters held.
void measure_cells(CellText& cell, Measure& m) {
    m.count = cell.cells().count();
    std::size_t longest = 1;
    for (npy_intp i = 0; i < m.count; ++i) {
        const std::size_t length = cell.length_of(i);
        longest = std::max(longest, length);
        m.held += static_cast<Size>(length);
    }
    m.width = longest;
}

// Each cell's text result written into `out`, `width` units a cell; false
// where the array changed under the pass. A result longer than `width` (a
// case map that lengthens) is left out, and `longest` tells its length.
bool write_texts(const Call& call, CellText& cell, const py::object& out, std::size_t width, std::size_t& longest) {
    Py_UCS4* written = fixed_cells_of(out);
    const npy_intp count = cell.cells().count();
    for (npy_intp i = 0; i < count; ++i) {
        if (!cell.read(i)) return false;
        Py_UCS4* at = written + static_cast<std::size_t>(i) * width;
        if (cell.one_byte() && write_bytes(call, cell.bytes(), at, width)) continue;
        py::object text = cell.text();
        py::object result = text_result(call, text.ptr());
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(result.ptr()));
        if (length > width) {
            longest = std::max(longest, length);
        } else {
            write_cell(at, width, result.ptr());
        }
        if (!cell.cells().unchanged()) return false;
    }
    return true;
}

py::object texts_of(const Call& call, CellText& cell, PyArrayObject* array, const Measure& m) {
    // A padding is as wide as asked (at least one character), the others as the copy.
    const std::size_t width =
        is_padding(call.pass->op) ? static_cast<std::size_t>(std::max<Py_ssize_t>(call.width, 1)) : m.width;
    py::object out = zeroed_unicode_like(array, width);
    std::size_t longest = width;
    if (!write_texts(call, cell, out, width, longest)) return py::object();
    if (longest == width) return out;
    // Case maps longer than the copy: the array is made as wide as the
    // longest and every cell written again, so that no map is held meanwhile.
    py::object wide = zeroed_unicode_like(array, longest);
    std::size_t again = longest;
    if (!write_texts(call, cell, wide, longest, again) || again != longest) return py::object();
    return wide;
}

// Whether the texts may take the pass: an array of another layout is read
// as host texts first, which are weighed as object cells are; too uneven
// for one copy, they take the lifting's runs.
bool takes_the_pass(PyArrayObject* array, const Measure& m) {
    return zentrim::plain_array::readable_block(array) ||
           zentrim::settings::fits_fixed_width(static_cast<Size>(m.count), m.width, m.held);
}

// The replacements, as wide as the longest, each counted before any is
// made, in the walk that measures the copy; refused first as the route's
// replacement refuses.
py::object replaced_of(const Call& call, CellText& cell, PyArrayObject* array, Measure& m) {
    const bool by_bytes = one_byte_replacement(call);
    const npy_intp count = m.count;
    Py_ssize_t longest = 1;
    std::size_t widest = 1;
    for (npy_intp i = 0; i < count; ++i) {
        if (!cell.read(i)) return py::object();
        widest = std::max(widest, cell.length());
        m.held += static_cast<Size>(cell.length());
        if (by_bytes && cell.one_byte()) {
            longest = std::max(longest, bytes_replaced_length(call, cell.bytes()));
        } else {
            py::object text = cell.text();
            longest = std::max(longest, replaced_length(call, text.ptr()));
        }
    }
    m.width = widest;
    if (!takes_the_pass(array, m)) return py::object();
    check_fixed_replaced(call, m, static_cast<Size>(longest));
    if (!cell.cells().unchanged()) return py::object();
    const auto width = static_cast<std::size_t>(longest);
    py::object out = zeroed_unicode_like(array, width);
    Py_UCS4* written = fixed_cells_of(out);
    for (npy_intp i = 0; i < count; ++i) {
        if (!cell.read(i)) return py::object();
        Py_UCS4* at = written + static_cast<std::size_t>(i) * width;
        if (by_bytes && cell.one_byte()) {
            write_bytes_replaced(call, cell.bytes(), at, width);
            continue;
        }
        py::object text = cell.text();
        py::object result = text_result(call, text.ptr());
        write_cell(at, width, result.ptr());
        if (!cell.cells().unchanged()) return py::object();
    }
    if (PyUnicode_GET_LENGTH(call.other) > 0) return out;
    // Only a text replaced by nothing can end a result in NULs, which are no
    // part of it: the array is as wide as the longest result without them.
    const auto cells = static_cast<std::size_t>(count);
    const auto* units = reinterpret_cast<const std::uint32_t*>(written);
    const std::size_t kept = std::max<std::size_t>(1, zentrim::text::longest_text(units, cells, width));
    if (kept == width) return out;
    py::object narrowed = zeroed_unicode_like(array, kept);
    zentrim::text::copy_texts(units, cells, width, reinterpret_cast<std::uint32_t*>(fixed_cells_of(narrowed)), kept);
    return narrowed;
}

py::object values_of(const Call& call, CellText& cell, PyArrayObject* array, const Measure& m) {
    const Op op = call.pass->op;
    const bool truth = op == Op::startswith || op == Op::endswith;
    py::object out = zentrim::plain_array::new_like(array, truth ? NPY_BOOL : NPY_INT64);
    void* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.ptr()));
    if (op == Op::length) {
        // A length reads no unit but the trailing NULs: a unit no text holds is counted as numpy counts it.
        auto* lengths = static_cast<std::int64_t*>(data);
        for (npy_intp i = 0; i < m.count; ++i) lengths[i] = static_cast<std::int64_t>(cell.length_of(i));
        return out;
    }
    for (npy_intp i = 0; i < m.count; ++i) {
        long long value = 0;
        std::size_t length = 0;
        const Py_UCS4* units = cell.units_of(i, length);
        // A text sought of one byte a character is compared with the units
        // as they lie, as numpy's routine compares them (a unit past the
        // last code point included).
        if (!units_value(call, units, length, value)) {
            if (!cell.read(i)) return py::object();
            py::object text = cell.text();
            value = value_result(call, text.ptr());
            if (!cell.cells().unchanged()) return py::object();
        }
        if (truth) {
            static_cast<npy_bool*>(data)[i] = value != 0 ? NPY_TRUE : NPY_FALSE;
        } else {
            static_cast<std::int64_t*>(data)[i] = value;
        }
    }
    return out;
}

}  // namespace

py::object fixed_width_results(const Call& call, PyArrayObject* array) {
    CellText cell(array);
    Measure m;
    m.count = cell.cells().count();
    const Op op = call.pass->op;
    // A number or truth per cell, whatever the copy's width: no measure.
    if (!gives_text(op) && zentrim::plain_array::readable_block(array)) return values_of(call, cell, array, m);
    if (op == Op::replace) return replaced_of(call, cell, array, m);
    measure_cells(cell, m);
    if (!takes_the_pass(array, m)) return py::object();
    if (is_padding(op)) {
        check_padded(call, m);
        // Reading the limit may have run code.
        if (!cell.cells().unchanged()) return py::object();
    }
    if (!gives_text(op)) return values_of(call, cell, array, m);
    return texts_of(call, cell, array, m);
}

}  // namespace zentrim::functions_native::cells
