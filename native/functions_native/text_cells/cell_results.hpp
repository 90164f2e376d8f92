// The results of the one pass over a caller's object cells (cell_pass.hpp):
// the cells measured as the route's copy would be, the copy and a
// replacement weighed as the route weighs them, and the result built
// directly: an object array where a cell is none, else a fixed-width text
// array as wide as the route's, or an int64 or bool array.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "common/numpy_api_table.hpp"
#include "functions_native/text_cells/cell_ops.hpp"
#include "functions_native/text_cells/fixed_width_cells.hpp"
#include "functions_native/lifting/result_sizes.hpp"

namespace zentrim::functions_native::cells {

// The cells and the copy's measure: its width (the longest text, a none as
// its four characters, at least 1) and the characters its cells held.
struct Measure {
    npy_intp count = 0;
    std::size_t width = 1;
    Size held = 0;
    bool any_none = false;
};

// Measures the cells of `array`; false where one is neither an exact text nor none.
bool measure(PyArrayObject* array, Measure& m);

// Refuses, as the route's replacement does before it works, a replacement
// whose widest text, counted first, passes the limit and its allowance (the
// copy, a none as its text `none_text`, being what was given).
void check_replaced(const Call& call, PyArrayObject* array, const Measure& m, PyObject* none_text);

// Refuses, as the route's padding does before it works, every text made as
// wide as the padding asks where that passes the copy, the limit and its
// allowance.
void check_padded(const Call& call, const Measure& m);

// The length of a text from which check_padded lets `count` cells whose
// texts are at most `widest` long through, the longest text being at least
// that long: 0 where it lets any through, past `widest` where no cell can
// tell (every cell is then measured and checked). The limit is read only
// where no text as long as the array is wide could decide.
Size padding_passes_from(const Call& call, Size count, Size widest);

// `texts`, a text array of ours, as wide as its longest text without
// trailing NULs (at least one character): the one narrowing every pass ends in.
pybind11::object as_wide_as_longest(pybind11::object texts);

// The object array of the results, the default in the none cells (the
// route's object result, made a text array for a text default); an empty
// object where the cells changed under the pass. For `uneven` texts, those
// too uneven for one fixed-width array, the object array as it is.
pybind11::object object_results(const Call& call, PyArrayObject* array, const Measure& m,
                                const pybind11::object& default_value, bool uneven);
// The fixed-width text array of the results where no cell is none.
pybind11::object text_results(const Call& call, PyArrayObject* array, const Measure& m);
// The int64 or bool array of the results where no cell is none.
pybind11::object value_results(const Call& call, PyArrayObject* array, const Measure& m);

// Refuses, as the route's replacement does before it works, a replacement
// of the fixed-width copy measured by `m` whose longest text, counted first
// as `longest`, passes the limit and its allowance.
void check_fixed_replaced(const Call& call, const Measure& m, Size longest);

// The results of the call over the caller's fixed-width text array `array`
// (numpy's unicode type, any layout, at least one cell), as the route gives
// them; an empty object where the pass declines: a cell no host text reads
// back as where its text is worked on (numbers and truths compare its units
// as numpy's routine does), texts of another layout too uneven for one
// copy, or the array changed under the pass.
pybind11::object fixed_width_results(const Call& call, PyArrayObject* array);

}  // namespace zentrim::functions_native::cells
