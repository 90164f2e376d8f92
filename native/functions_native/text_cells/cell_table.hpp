// The one table of the text-cell operations: every pass over a caller's
// cells, the binding's match of a call, the Python routines' lists and
// apply's one-call text functions are derived from it. A row:
//
//   X(op, function, routine, numpy, arguments, gives, form, method)
//
// op        the operation (its enum value and the name the binding reads);
// function  the formula function whose one call it stands for;
// routine   the character-array routine the function hands the text
//           lifting ("array" for numpy's own array, the text cast);
// numpy     numpy's char routine handed to it ("" where none is; "str_len"
//           is the length kernel of _kernels.string);
// arguments one letter per argument after the fixed ones: t a text (exact,
//           no trailing NUL), b a slice bound (an int or none), w a width
//           (an int), f a fill (one character, not NUL);
// gives     text, integer or boolean per cell;
// form      kept (no longer than its text; a text result of this form
//           without a method is a span of its text, whose kernel answers
//           its length alone for a null result), pads (as wide as asked) or
//           lengthens (may be longer than its text);
// method    the host str method a text cell gets where no kernel answers it
//           (true) or none.
//
// Each row has its kernel in kernels/text_cells.hpp, run by the object
// pass, the fixed-width pass and apply's one call alike.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// clang-format off
#define ZENTRIM_TEXT_CELL_OPERATIONS(X)                                                         \
    X(upper,      "upper",       "_same_width",  "upper",      "",    text,    lengthens, true)  \
    X(lower,      "lower",       "_same_width",  "lower",      "",    text,    lengthens, true)  \
    X(swapcase,   "swapcase",    "_same_width",  "swapcase",   "",    text,    lengthens, true)  \
    X(title,      "title",       "_same_width",  "title",      "",    text,    lengthens, true)  \
    X(capitalize, "capitalize",  "_same_width",  "capitalize", "",    text,    lengthens, true)  \
    X(strip,      "strip",       "_same_width",  "strip",      "",    text,    kept,      false) \
    X(lstrip,     "lstrip",      "_same_width",  "lstrip",     "",    text,    kept,      false) \
    X(rstrip,     "rstrip",      "_same_width",  "rstrip",     "",    text,    kept,      false) \
    X(length,     "str_len",     "_typed",       "str_len",    "",    integer, kept,      false) \
    X(startswith, "startswith",  "_typed",       "startswith", "t",   boolean, kept,      false) \
    X(endswith,   "endswith",    "_typed",       "endswith",   "t",   boolean, kept,      false) \
    X(isalpha,    "is_alpha",    "_typed",       "isalpha",    "",    boolean, kept,      false) \
    X(isalnum,    "is_alnum",    "_typed",       "isalnum",    "",    boolean, kept,      false) \
    X(isdecimal,  "is_decimal",  "_typed",       "isdecimal",  "",    boolean, kept,      false) \
    X(isdigit,    "is_digit",    "_typed",       "isdigit",    "",    boolean, kept,      false) \
    X(islower,    "is_lower",    "_typed",       "islower",    "",    boolean, kept,      false) \
    X(isnumeric,  "is_numeric",  "_typed",       "isnumeric",  "",    boolean, kept,      false) \
    X(isspace,    "is_space",    "_typed",       "isspace",    "",    boolean, kept,      false) \
    X(istitle,    "is_title",    "_typed",       "istitle",    "",    boolean, kept,      false) \
    X(isupper,    "is_upper",    "_typed",       "isupper",    "",    boolean, kept,      false) \
    X(find,       "find",        "_searched",    "find",       "tbb", integer, kept,      false) \
    X(rfind,      "rfind",       "_searched",    "rfind",      "tbb", integer, kept,      false) \
    X(replace,    "replace",     "_replaced",    "",           "tt",  text,    lengthens, false) \
    X(text,       "cast_string", "array",        "",           "",    text,    kept,      false) \
    X(zfill,      "zfill",       "_zero_filled", "",           "w",   text,    pads,      true)  \
    X(ljust,      "ljust",       "_padded",      "ljust",      "wf",  text,    pads,      true)  \
    X(rjust,      "rjust",       "_padded",      "rjust",      "wf",  text,    pads,      true)  \
    X(center,     "center",      "_padded",      "center",     "wf",  text,    pads,      true)
// clang-format on

namespace zentrim::functions_native::cells {

#define ZENTRIM_OP_VALUE(op, ...) op,
enum class Op { ZENTRIM_TEXT_CELL_OPERATIONS(ZENTRIM_OP_VALUE) };
#undef ZENTRIM_OP_VALUE

enum class Gives { text, integer, boolean };
enum class Form { kept, pads, lengthens };

// One row of the table, as the binding and Python read it.
struct OpRow {
    Op op;
    std::string_view name;
    std::string_view function;
    std::string_view routine;
    std::string_view numpy;
    std::string_view arguments;
    Gives gives;
    Form form;
    bool method;
};

#define ZENTRIM_OP_ROW(op, function, routine, numpy, arguments, gives, form, method)                                   \
    OpRow{Op::op, #op, function, routine, numpy, arguments, Gives::gives, Form::form, method},
inline constexpr std::array kOpRows{ZENTRIM_TEXT_CELL_OPERATIONS(ZENTRIM_OP_ROW)};
#undef ZENTRIM_OP_ROW

// The row of `op`: the table lists the operations in the enum's order.
constexpr const OpRow& row_of(Op op) { return kOpRows[static_cast<std::size_t>(op)]; }

// The arguments after the fixed ones that the operation reads.
constexpr std::size_t extra_count(Op op) { return row_of(op).arguments.size(); }
// Whether the operation gives a text per cell (else a number or a truth).
constexpr bool gives_text(Op op) { return row_of(op).gives == Gives::text; }
// Whether it gives a truth per cell.
constexpr bool gives_truth(Op op) { return row_of(op).gives == Gives::boolean; }
// Whether it pads each text to the width given and cuts it there.
constexpr bool is_padding(Op op) { return row_of(op).form == Form::pads; }

}  // namespace zentrim::functions_native::cells
