// The function framework's extension (module functions._native): the
// liftings of formula functions over arrays. Each part registers its own
// functions.

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace zentrim::functions_native {

// Declared here by hand rather than through a header, so each name, namespace and signature must
// match its definition exactly; a mismatch still compiles and shows only when the extension is
// linked or loaded.
void register_lifting(py::module_& m);
void register_element_lifting(py::module_& m);
void register_numeric_lifting(py::module_& m);
void register_text_lifting(py::module_& m);
void register_arity(py::module_& m);
void register_whole_array(py::module_& m);
void register_cell_slices(py::module_& m);
void register_cell_substitutions(py::module_& m);
void register_cell_extracts(py::module_& m);
void register_cell_tabs(py::module_& m);
void register_text_arrays(py::module_& m);
void register_result_sizes(py::module_& m);
void register_amount_cells(py::module_& m);
void register_cell_pass(py::module_& m);
void register_cell_search(py::module_& m);
void register_cnpj_cells(py::module_& m);
void register_uneven_runs(py::module_& m);

}  // namespace zentrim::functions_native

// The name must equal the built extension's file name, since Python looks for PyInit__native; an
// exception from a registration below makes the import fail.
PYBIND11_MODULE(_native, m) {
    using namespace zentrim::functions_native;
    register_lifting(m);
    register_element_lifting(m);
    register_numeric_lifting(m);
    register_text_lifting(m);
    register_arity(m);
    // Exposes only the binder: no implementation is bound until Python calls bind_whole_array.
    register_whole_array(m);
    register_cell_slices(m);
    register_cell_substitutions(m);
    register_cell_extracts(m);
    register_cell_tabs(m);
    register_text_arrays(m);
    register_result_sizes(m);
    register_amount_cells(m);
    register_cell_pass(m);
    register_cell_search(m);
    register_cnpj_cells(m);
    // A new part needs both its declaration above and a call here.
    register_uneven_runs(m);
}
