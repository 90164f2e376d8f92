// A formula evaluated: its tree from the parse cache, the guard asked, then
// the compiled program run or Python's walk called.

#include "expression_native/program/evaluation.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/numpy_api_table.hpp"
#include "common/private_fast.hpp"
#include "common/unreplaced.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/program/program.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/guard.hpp"
#include "expression_native/program/held_bound.hpp"

namespace zentrim::expression_native {

using pybind11::object;

namespace {

// Python's walk: `evaluator_class(variables).visit(tree)`.
object python_walk(PyObject* evaluator_class, PyObject* variables, PyObject* tree) {
    PyObject* const visit = python::interned<"visit">().ptr();  // lark's entry point
    object ev = steal_or_throw(PyObject_CallOneArg(evaluator_class, variables));
    return steal_or_throw(PyObject_CallMethodOneArg(ev.ptr(), visit, tree));
}

// The function table for a run of `program`: `get_functions()` as the
// interpreter's namespace now names it. The original is a cached collection
// that answers the same table every time once it has collected it, so a
// program that looks no function up skips the call; a replaced one is
// called on every evaluation, as `Eval` calls it.
object function_table(const Program& program) {
    State& S = state();
    object get_functions = module_attribute(S.n_functions.ptr());
    const bool original = get_functions.ptr() == S.functions_original.ptr();
    if (original && S.functions_collected && !program.uses_functions) return object();
    object table = steal_or_throw(PyObject_CallNoArgs(get_functions.ptr()));
    if (original) S.functions_collected = true;
    return table;
}

// The values of a program's inputs, each held while the program runs.
class SlotValues {
public:
    explicit SlotValues(size_t count) {
        if (count > kInline) {
            spilled_.resize(count, nullptr);
            values_ = spilled_.data();
        } else {
            std::fill(inline_, inline_ + count, nullptr);
        }
        count_ = count;
    }
    SlotValues(const SlotValues&) = delete;
    SlotValues& operator=(const SlotValues&) = delete;
    ~SlotValues() {
        for (size_t i = 0; i < count_; ++i) Py_XDECREF(values_[i]);
    }
    void hold(size_t i, PyObject* value) { values_[i] = Py_XNewRef(value); }
    PyObject* const* values() const { return values_; }

private:
    static constexpr size_t kInline = 16;
    PyObject* inline_[kInline];
    std::vector<PyObject*> spilled_;
    PyObject** values_ = inline_;
    size_t count_ = 0;
};

// How the evaluation reaches its inputs: a mapping handed in, or the
// inputs that `solve` chose.
struct Inputs {
    PyObject* variables = nullptr;
    ChosenInputs* chosen = nullptr;

    PyObject* mapping() const { return chosen ? chosen->mapping() : variables; }
};

object evaluate_tree(PyObject* text, const Inputs& inputs) {
    GivenData given(inputs.variables, inputs.chosen);
    State& S = state();
    object parse = module_attribute(S.n_parse.ptr());
    object tree = parse_text(parse.ptr(), text);
    object cls = module_attribute(S.n_evaluator.ptr());
    if (cls.ptr() != S.eval_type.ptr() || !type_is_pristine(reinterpret_cast<PyTypeObject*>(S.eval_type.ptr()))) {
        return run_held(given, given.holding, true,
                        [&] { return python_walk(cls.ptr(), inputs.mapping(), tree.ptr()); });
    }
    std::shared_ptr<Program> program = program_for(tree.ptr());
    if (program->needs_python) {
        return run_held(given, given.holding, true,
                        [&] { return python_walk(cls.ptr(), inputs.mapping(), tree.ptr()); });
    }
    object functions = function_table(*program);
    // A program that calls a function or writes a list counts from its
    // start; any other, from the first array input the runner reads.
    const bool now = program->uses_functions || program->builds_arrays;
    if (inputs.chosen == nullptr) {
        return run_held(given, given.holding, now,
                        [&] { return run_program(*program, inputs.variables, functions.ptr()); });
    }
    // Read once before the run, as the chosen mapping would hold them.
    SlotValues slots(program->inputs.size());
    bool arrays = now;
    for (size_t i = 0; i < program->inputs.size(); ++i) {
        PyObject* value = inputs.chosen->value(program->inputs[i]);
        slots.hold(i, value);
        arrays = arrays || (value != nullptr && PyArray_Check(value));
    }
    // Plain values alone: nothing to count, and no count to set up.
    if (!arrays) return run_program_on_slots(*program, slots.values(), functions.ptr());
    return run_held(given, given.holding, now,
                    [&] { return run_program_on_slots(*program, slots.values(), functions.ptr()); });
}

}  // namespace

object evaluate(PyObject* text, PyObject* variables) { return evaluate_tree(text, {variables, nullptr}); }

object evaluate_chosen(PyObject* text, ChosenInputs& inputs) { return evaluate_tree(text, {nullptr, &inputs}); }

bool own_walk() {
    State* bound = bound_state.find();
    if (bound == nullptr) return false;
    State& S = *bound;
    object cls = module_attribute(S.n_evaluator.ptr());
    return cls.ptr() == S.eval_type.ptr() && type_is_pristine(reinterpret_cast<PyTypeObject*>(S.eval_type.ptr()));
}

object own_function_table() {
    if (!own_walk()) return object();
    State& S = state();
    object get_functions = module_attribute(S.n_functions.ptr());
    if (get_functions.ptr() != S.functions_original.ptr()) return object();
    return steal_or_throw(PyObject_CallNoArgs(get_functions.ptr()));
}

bool entry_unreplaced() {
    State* bound = bound_state.find();
    if (bound == nullptr || !bound->native_original) return false;
    State& S = *bound;
    PyObject* const extension = S.native_original.ptr();
    // A verdict remembered while neither dict has changed since.
    const std::uint64_t namespace_tag = private_fast::dict_tag(S.namespace_.ptr());
    const std::uint64_t extension_tag =
        PyModule_Check(extension) ? private_fast::dict_tag(PyModule_GetDict(extension)) : 0;
    if (namespace_tag != 0 && extension_tag != 0 && namespace_tag == S.entry_namespace_tag &&
        extension_tag == S.entry_extension_tag) {
        return true;
    }
    const bool unchanged =
        unreplaced::global(S.namespace_.ptr(), S.n_native.ptr(), extension) &&
        unreplaced::attribute(extension, S.n_native_evaluate.ptr(), S.native_evaluate_original.ptr());
    S.entry_namespace_tag = unchanged ? namespace_tag : 0;
    S.entry_extension_tag = unchanged ? extension_tag : 0;
    return unchanged;
}

object parse_text(PyObject* parse, PyObject* text) {
    State& S = state();
    const std::uint64_t version = private_fast::dict_tag(S.namespace_.ptr());
    if (parse != S.parse_original.ptr() || version == 0 || !PyUnicode_CheckExact(text)) {
        return steal_or_throw(PyObject_CallOneArg(parse, text));
    }
    ParsedTexts& p = S.parsed_texts;
    if (version != p.version) {
        p.clear();
        p.version = version;
    }
    const Py_hash_t hash = PyObject_Hash(text);  // a text's hash is computed once and kept
    if (hash == -1) throw_if_error();
    for (size_t i = 0; i < ParsedTexts::kSlots; ++i) {
        PyObject* known = p.texts[i].ptr();
        if (known == nullptr) continue;
        if (known == text || (PyObject_Hash(known) == hash && PyUnicode_Compare(known, text) == 0)) {
            return python::borrow(p.trees[i].ptr());
        }
    }
    object tree = steal_or_throw(PyObject_CallOneArg(parse, text));
    // Kept only when the call left the namespace as it found it.
    if (private_fast::dict_tag(S.namespace_.ptr()) == version) {
        const size_t slot = p.next;
        p.next = (p.next + 1) % ParsedTexts::kSlots;
        p.texts[slot] = python::borrow(text);
        p.trees[slot] = python::borrow(tree.ptr());
    }
    return tree;
}

void forget_parsed_texts() {
    if (State* bound = bound_state.find()) bound->parsed_texts.clear();
}

}  // namespace zentrim::expression_native
