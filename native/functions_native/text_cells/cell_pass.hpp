// The text lifting's one pass over the cells of a caller's object array of
// texts and nones (the form a pandas text column takes): each cell worked on
// by CPython's own text operation, the result built directly, with no
// fixed-width copy of the input.
#pragma once

#include <pybind11/pybind11.h>

namespace zentrim::functions_native {

// Hands over the passes: `passes` is a sequence of (routine, fixed, kind,
// method) where `routine` and the arguments `fixed` that follow the texts are
// what a text function hands the text lifting (matched by identity), `kind`
// names the operation and `method` is the str method a text cell gets (or
// None); `globals` is the text functions' namespace and `watched` the names
// of it the routines read, each of which must still hold what it held here;
// `attributes` is a sequence of (owner, name) pairs read alike.
void bind_cell_passes(const pybind11::handle& passes, const pybind11::dict& globals, const pybind11::handle& watched,
                      const pybind11::handle& attributes);

// func(texts, *args[1:]) with the none cells given `default_value`, as the
// text lifting answers it for `data`, computed in one pass over the cells of
// `data`; an empty object where the pass declines (anything but a plain,
// non-empty object array of exact texts and nones, a routine or argument it
// does not stand for, a replaced name).
pybind11::object cell_pass(const pybind11::object& func, const pybind11::object& default_value,
                           const pybind11::object& data, const pybind11::tuple& args, const pybind11::dict& kwargs);

}  // namespace zentrim::functions_native
