#include "expression/evaluation.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/capi_checked.hpp"
#include "common/private_fast.hpp"
#include "expression/evaluator_state.hpp"
#include "expression/program.hpp"
#include "expression/route.hpp"

namespace zentrim::evaluator {

using python::Ref;

namespace {

// Python's walk: `evaluator_class(variables).visit(tree)`.
Ref python_walk(PyObject* evaluator_class, PyObject* variables, PyObject* tree) {
    static PyObject* const visit = python::intern_name("visit").release();  // lark's entry point
    Ref ev = own_or_throw(PyObject_CallOneArg(evaluator_class, variables));
    return own_or_throw(PyObject_CallMethodOneArg(ev.get(), visit, tree));
}

// Recently parsed texts and their trees, valid for one version of the
// interpreter's namespace (which holds the parse function and its parser).
struct ParsedTexts {
    static constexpr size_t kSlots = 8;
    std::uint64_t version = 0;
    Ref texts[kSlots];
    Ref trees[kSlots];
    size_t next = 0;

    void clear() {
        for (size_t i = 0; i < kSlots; ++i) {
            texts[i] = Ref();
            trees[i] = Ref();
        }
        next = 0;
    }
};
// Never destroyed: the trees must not be released after the interpreter
// has shut down.
ParsedTexts& parsed_texts() {
    static ParsedTexts* const texts = new ParsedTexts();
    return *texts;
}

// The function table for a run of `program`: `get_functions()` as the
// interpreter's namespace now names it. The original is a cached collection
// that answers the same table every time once it has collected it, so a
// program that looks no function up skips the call; a replaced one is
// called on every evaluation, as `Eval` calls it.
Ref function_table(const Program& program) {
    Ref get_functions = module_attribute(S.n_functions);
    const bool original = get_functions.get() == S.functions_original;
    if (original && S.functions_collected && !program.uses_functions) return Ref();
    Ref table = own_or_throw(PyObject_CallNoArgs(get_functions.get()));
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

Ref evaluate_tree(PyObject* text, const Inputs& inputs) {
    if (S.eval_type == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the evaluator is not bound");
        throw pybind11::error_already_set();
    }
    Ref parse = module_attribute(S.n_parse);
    Ref tree = parse_text(parse.get(), text);
    Ref cls = module_attribute(S.n_evaluator);
    if (cls.get() != reinterpret_cast<PyObject*>(S.eval_type) || !type_is_pristine(S.eval_type)) {
        return python_walk(cls.get(), inputs.mapping(), tree.get());
    }
    std::shared_ptr<Program> program = program_for(tree.get());
    if (program->needs_python) return python_walk(cls.get(), inputs.mapping(), tree.get());
    Ref functions = function_table(*program);
    if (inputs.chosen == nullptr) return run_program(*program, inputs.variables, functions.get());
    // Read once before the run, as the chosen mapping would hold them.
    SlotValues slots(program->inputs.size());
    for (size_t i = 0; i < program->inputs.size(); ++i) slots.hold(i, inputs.chosen->value(program->inputs[i]));
    return run_program_on_slots(*program, slots.values(), functions.get());
}

}  // namespace

Ref evaluate(PyObject* text, PyObject* variables) { return evaluate_tree(text, {variables, nullptr}); }

Ref evaluate_chosen(PyObject* text, ChosenInputs& inputs) { return evaluate_tree(text, {nullptr, &inputs}); }

Ref parse_text(PyObject* parse, PyObject* text) {
    const std::uint64_t version = private_fast::dict_tag(S.namespace_);
    if (parse != S.parse_original || version == 0 || !PyUnicode_CheckExact(text)) {
        return own_or_throw(PyObject_CallOneArg(parse, text));
    }
    ParsedTexts& p = parsed_texts();
    if (version != p.version) {
        p.clear();
        p.version = version;
    }
    const Py_hash_t hash = PyObject_Hash(text);  // a text's hash is computed once and kept
    if (hash == -1) throw_if_error();
    for (size_t i = 0; i < ParsedTexts::kSlots; ++i) {
        PyObject* known = p.texts[i].get();
        if (known == nullptr) continue;
        if (known == text || (PyObject_Hash(known) == hash && PyUnicode_Compare(known, text) == 0)) {
            return Ref::borrow(p.trees[i].get());
        }
    }
    Ref tree = own_or_throw(PyObject_CallOneArg(parse, text));
    // Kept only when the call left the namespace as it found it.
    if (private_fast::dict_tag(S.namespace_) == version) {
        const size_t slot = p.next;
        p.next = (p.next + 1) % ParsedTexts::kSlots;
        p.texts[slot] = Ref::borrow(text);
        p.trees[slot] = Ref::borrow(tree.get());
    }
    return tree;
}

void forget_parsed_texts() {
    parsed_texts().clear();
    parsed_texts().version = 0;
}

}  // namespace zentrim::evaluator
