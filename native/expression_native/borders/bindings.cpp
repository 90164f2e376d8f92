// The Python functions of the engine's borders (input and result checks,
// input listing, the base route of `solve`).

#include <pybind11/pybind11.h>

#include "expression_native/borders/borders.hpp"
#include "expression_native/borders/date_texts.hpp"
#include "common/fastcall.hpp"
#include "expression_native/module_parts.hpp"

namespace borders = zentrim::expression_native::borders;
namespace fastcall = zentrim::fastcall;

namespace {

// Makes the border functions callable from Python as one method table, each row pairing a Python
// name with a C++ function and its help text. The bind functions come first in use: the validator
// hands over its types, notes and functions, and the checks and conversions then read that shared
// state. Until bind_value_kinds has run, a call that needs those types ends in ImportError, while
// validator_functions_intact merely answers false before its own binding. A row's name stands both
// in the template argument and at the head of its help text, so a rename must touch both. The row
// of nulls ends the table.
PyMethodDef fast_functions[] = {
    fastcall::entry<"solve_on_base_route", &borders::solve_on_base_route>(
        "solve_on_base_route(engine, expression, args): the result of solve by an engine on the base route."),
    fastcall::entry<"check_result", &borders::check_result>(
        "check_result(value, scalar_types, vectorial_types): the checked value in its plain form."),
    fastcall::entry<"validator_functions_intact", &borders::validator_functions_intact>(
        "validator_functions_intact(): whether the validator's border functions are those it defined."),
    fastcall::entry<"bind_value_kinds", &borders::bind_value_kinds>(
        "bind_value_kinds(ndarray, generic, array, Decimal, Date, DateTime, time, time_format, notes): the types "
        "the conversions tell apart, and the notes of the refusals by role."),
    fastcall::entry<"bind_date_texts", &borders::bind_date_texts>(
        "bind_date_texts(classes, globals, names): the kit's date classes and the names their texts are written "
        "by."),
    fastcall::entry<"bind_validator_functions", &borders::bind_validator_functions>(
        "bind_validator_functions(globals, names): the validator's functions that the shortcuts stand in for."),
    fastcall::entry<"validate_value", &borders::validate_value>(
        "validate_value(value, scalar_types, vectorial_types, key): the validator's ValueError when refused."),
    fastcall::entry<"validate_mapping", &borders::validate_mapping>(
        "validate_mapping(mapping, scalar_types, vectorial_types): validate_value of every entry."),
    fastcall::entry<"sanitize", &borders::sanitize>("sanitize(value): the plain form of an engine value."),
    fastcall::entry<"to_internal", &borders::to_internal>(
        "to_internal(value, vectorial_types, key): the engine's value of the input key."),
    fastcall::entry<"uneven_text_list", &borders::uneven_text_list_or_none>(
        "uneven_text_list(value): the object array of host texts of a list too uneven for one text array, or None."),
    fastcall::entry<"take_number_reading", &borders::take_number_reading>(
        "take_number_reading(value): the numbers the input check read of its copy value of an object column, "
        "taken once while its cells are the column's; None otherwise."),
    fastcall::entry<"bind_number_readers", &borders::bind_number_readers>(
        "bind_number_readers(number_read_inputs): what tells the inputs a formula first reads as numbers."),
    fastcall::entry<"to_external", &borders::to_external>(
        "to_external(value, vectorial_types): the plain value of a result."),
    fastcall::entry<"check_inputs", &borders::check_inputs>(
        "check_inputs(mapping, scalar_types, vectorial_types): the inputs checked and converted."),
    fastcall::entry<"input_names", &borders::input_names>(
        "input_names(nodes, data_types, quote_types): the input names of the listed nodes."),
    fastcall::entry<"select_inputs", &borders::select_inputs>(
        "select_inputs(nodes, data_types, quote_types, args): the entries of args that the nodes name."),
    fastcall::entry<"bind_engine", &borders::bind_engine>(
        "bind_engine(engine_class, base_globals, validator_globals, general, names): the base route of solve."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

namespace zentrim::expression_native {

// Adds the rows to the module and binds nothing: the validator's types, its functions and the
// engine stay unbound until Python calls the bind functions. The table has static storage because
// a Python function object made from a PyMethodDef points at it for as long as it lives. A new
// border function needs a row ahead of the closing nulls; check_own_result has none and is for C++
// callers. The row for uneven_text_list names the variant ending in or_none, so Python gets None
// where C++ callers get an empty object.
void register_borders(pybind11::module_& m) { fastcall::add_functions(m, fast_functions); }

}  // namespace zentrim::expression_native
