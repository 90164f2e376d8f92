// The text arrays that the text lifting takes or builds straight from plain
// numpy arrays, where the object route would give the same cells.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>

namespace zentrim::functions_native {

// Hands over the routines that only read the text array they get (never
// write it, never give it back or keep it) when their second argument is one
// of `operations`: those whose result depends on the array's width and those
// whose result does not. All three are sequences, matched by identity.
void bind_text_readers(const pybind11::handle& width_bound, const pybind11::handle& width_blind,
                       const pybind11::handle& operations);

// What func(texts, *args[1:]) may be handed in place of a copy of a plain
// unicode array.
enum class Sharing {
    none,        // always the copy
    same_width,  // the caller's array when the copy would be exactly as wide
    any_width,   // the caller's array whatever its width
};

Sharing sharing_of(const pybind11::handle& func, const pybind11::tuple& args);

// The text array of a plain unicode array (the exact array type, at least one
// dimension, native byte order, aligned, C-contiguous): its cells copied at
// the width of the longest text, at least 1, which is what the object route
// gives cell for cell, since such an array holds neither none nor dates. The
// array itself comes back where `sharing` allows it (for same_width, an array
// already at that width is the copy's twin). An empty object for any other
// value.
pybind11::object plain_unicode_texts(const pybind11::object& data, Sharing sharing);

// Whether a text array of `cells` cells, each `width` characters wide, made
// of cells whose texts hold `given` characters in all, is to be made; it may raise.
using TextArrayWeigher = std::function<bool(std::size_t cells, std::size_t width, unsigned long long given)>;

// The text array and none mask of a plain object array (the exact array type,
// at least one dimension, aligned, C-contiguous) whose cells are all exact
// texts or none: each text copied as it is and "None" for none, at the width
// of the longest, at least 1, as the object route writes them. `weigh` sees
// its size before it is made, and declines it. An empty object, with nothing read past the
// first other cell, for any other value; `mask` and `any_none` are set only
// when the text array is returned.
pybind11::object plain_object_texts(const pybind11::object& data, pybind11::object& mask, bool& any_none,
                                    const TextArrayWeigher& weigh);

}  // namespace zentrim::functions_native
