// A segment of the program run as one pass over its columns: the inputs are
// read and checked, the operators between two plain numbers computed as the
// program computes them, and the rest turned into a plan of steps whose
// element types are the ones numpy's promotion gives.

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <cmath>
#include <cfenv>

#include "common/capi_checked.hpp"
#include "common/gil_release.hpp"
#include "common/numpy_api_table.hpp"
#include "common/plain_array.hpp"
#include "common/unreplaced.hpp"
#include "expression_native/operators/division.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/program/held_bound.hpp"
#include "expression_native/array_mode/array_mode.hpp"
#include "expression_native/array_mode/plan.hpp"
#include "expression_native/array_mode/promotion.hpp"
#include "expression_native/array_mode/state.hpp"
#include "expression_native/operators/operators.hpp"

namespace zentrim::expression_native {

using array_mode::Type;

namespace {

// A value of the segment as the plan sees it: a plain number (kept as the
// Python object the program would hold), a column, or a step's buffer.
struct Value {
    pybind11::object number;  // set for a plain number
    array_mode::Operand operand;
};

// An input column the loops can read: a one-dimensional plain array of bool,
// int64 or float64.
bool column(PyObject* v, array_mode::Operand* out, npy_intp* length) {
    PyArrayObject* a = zentrim::plain_array::plain(v);
    if (a == nullptr || PyArray_NDIM(a) != 1) return false;
    switch (PyArray_TYPE(a)) {
        case NPY_BOOL: out->type = Type::Bool; break;
        case NPY_INT64: out->type = Type::Int; break;
        case NPY_DOUBLE: out->type = Type::Float; break;
        default: return false;
    }
    out->where = array_mode::Where::Column;
    out->column = PyArray_DATA(a);
    *length = PyArray_DIM(a, 0);
    return true;
}

// A plain number the loops can take as a constant: a float, a bool, or an
// integer of 64 bits (numpy takes a larger one differently).
bool constant(PyObject* v, array_mode::Operand* out) {
    out->where = array_mode::Where::Constant;
    if (PyFloat_CheckExact(v)) {
        out->type = Type::Float;
        out->f = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (PyBool_Check(v)) {
        out->type = Type::Bool;
        out->b = v == Py_True;
        return true;
    }
    long long x;
    if (PyLong_CheckExact(v) && long_fits_int64(v, &x)) {
        out->type = Type::Int;
        out->i = x;
        return true;
    }
    return false;
}

// The quotient of two plain numbers as the division rule's scalar route
// gives it, when that route would raise no condition (false otherwise).
bool quiet_quotient(PyObject* l, PyObject* r, pybind11::object* out) {
    const bool lf = PyFloat_CheckExact(l), rf = PyFloat_CheckExact(r);
    long long li = 0, ri = 0;
    if (!lf && !(PyLong_CheckExact(l) && long_fits_int64(l, &li))) return false;
    if (!rf && !(PyLong_CheckExact(r) && long_fits_int64(r, &ri))) return false;
    volatile double x = lf ? PyFloat_AS_DOUBLE(l) : static_cast<double>(li);
    volatile double y = rf ? PyFloat_AS_DOUBLE(r) : static_cast<double>(ri);
    std::feclearexcept(FE_ALL_EXCEPT);
    volatile double q = x / y;
    if (std::fetestexcept(FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW)) return false;
    const double v = q;
    *out = steal_or_throw(PyFloat_FromDouble(std::isfinite(v) ? v : 0.0));
    return true;
}

// An operator over plain numbers (`l` null for one operand), as the program
// computes it; null when the segment should rather run instruction by
// instruction.
pybind11::object plain_step(array_mode::Step step, PyObject* l, PyObject* r) {
    using array_mode::Step;
    switch (step) {
        case Step::Add: return steal_or_throw(PyNumber_Add(l, r));
        case Step::Sub: return steal_or_throw(PyNumber_Subtract(l, r));
        case Step::Mul: return steal_or_throw(PyNumber_Multiply(l, r));
        case Step::Div: {
            pybind11::object q;
            if (quiet_quotient(l, r, &q)) return q;
            return pybind11::object();
        }
        case Step::FloorDiv:
        case Step::Mod: return pybind11::object();
        case Step::Or: return logical(l, r, false);
        case Step::And: return logical(l, r, true);
        case Step::Eq: return steal_or_throw(PyObject_RichCompare(l, r, Py_EQ));
        case Step::Ne: return steal_or_throw(PyObject_RichCompare(l, r, Py_NE));
        case Step::Le: return steal_or_throw(PyObject_RichCompare(l, r, Py_LE));
        case Step::Lt: return steal_or_throw(PyObject_RichCompare(l, r, Py_LT));
        case Step::Ge: return steal_or_throw(PyObject_RichCompare(l, r, Py_GE));
        case Step::Gt: return steal_or_throw(PyObject_RichCompare(l, r, Py_GT));
        case Step::Not: return negation(r);
        case Step::Neg: return steal_or_throw(PyNumber_Negative(r));
        case Step::Pos: return steal_or_throw(PyNumber_Positive(r));
    }
    return pybind11::object();
}

// The plan of a segment, with the buffers its values use.
class Planner {
public:
    explicit Planner(array_mode::Plan& plan) : plan_(plan) {}

    // Takes a buffer for a step's result.
    int take() {
        if (!free_.empty()) {
            const int b = free_.back();
            free_.pop_back();
            return b;
        }
        return plan_.buffers++;
    }
    void give(const array_mode::Operand& o) {
        if (o.where == array_mode::Where::Buffer) free_.push_back(o.buffer);
    }

private:
    array_mode::Plan& plan_;
    std::vector<int> free_;
};

bool operators_are_original(const Program& program, const FusedSegment& segment) {
    State& S = state();
    for (std::size_t pc = segment.start; pc < segment.end; ++pc) {
        const Instruction& in = program.code[pc];
        if (in.op != Op::binary && in.op != Op::unary) continue;
        const std::optional<OpFunction> op = op_function_of(in.kind);
        if (!op) continue;
        const int k = static_cast<int>(*op);
        if (!unreplaced::global(S.namespace_.ptr(), S.n_ops[k].ptr(), S.op_originals[k].ptr())) return false;
    }
    return true;
}

// The values of a segment being planned: a few in place, more on the heap.
class ValueStack {
public:
    std::size_t size() const { return size_; }
    void push(Value v) {
        if (size_ < kInPlace) {
            near_[size_] = std::move(v);
        } else {
            far_.push_back(std::move(v));
        }
        ++size_;
    }
    Value pop() {
        --size_;
        if (size_ < kInPlace) return std::move(near_[size_]);
        Value v = std::move(far_.back());
        far_.pop_back();
        return v;
    }

private:
    static constexpr std::size_t kInPlace = 8;
    std::array<Value, kInPlace> near_;
    std::vector<Value> far_;
    std::size_t size_ = 0;
};

// Whether an input the segment reads is a numpy array: plain numbers alone
// run as fast instruction by instruction, and are left to it at once.
bool reads_an_array(const Program& program, const FusedSegment& segment, PyObject* variables) {
    for (const std::size_t pc : segment.inputs) {
        PyObject* v = PyDict_GetItemWithError(variables, program.code[pc].value);
        if (v == nullptr) return false;  // the program raises its own error for it
        if (Py_TYPE(v) == &PyArray_Type) return true;
    }
    return false;
}

// Builds the plan; false when the segment's values do not qualify. `inputs`
// keeps every input read, so that its cells outlive the pass.
bool plan_segment(const Program& program, const FusedSegment& segment, PyObject* variables, array_mode::Plan& plan,
                  ValueStack& stack, std::vector<pybind11::object>& inputs) {
    Planner planner(plan);
    bool any_column = false;
    npy_intp length = -1;
    for (std::size_t pc = segment.start; pc < segment.end; ++pc) {
        const Instruction& in = program.code[pc];
        if (in.op == Op::load_input || in.op == Op::push) {
            PyObject* v = in.value;
            if (in.op == Op::load_input) {
                v = PyDict_GetItemWithError(variables, in.value);
                if (v == nullptr) {
                    throw_if_error();
                    return false;  // the program raises its own error for it
                }
            }
            Value value;
            npy_intp n = 0;
            if (column(v, &value.operand, &n)) {
                if (length >= 0 && n != length) return false;
                length = n;
                any_column = true;
            } else if (!constant(v, &value.operand)) {
                return false;
            }
            value.number = python::borrow(v);
            inputs.push_back(python::borrow(v));
            stack.push(std::move(value));
            continue;
        }
        const bool is_binary = in.op == Op::binary;
        if (stack.size() < (is_binary ? 2u : 1u)) return false;
        Value r = stack.pop();
        Value l;
        if (is_binary) l = stack.pop();
        const std::optional<array_mode::Step> kind = is_binary ? binary_step_of(in.kind) : unary_step_of(in.kind);
        if (!kind) return false;
        const bool plain = r.operand.where == array_mode::Where::Constant &&
                           (!is_binary || l.operand.where == array_mode::Where::Constant);
        if (plain) {
            Value v;
            v.number = plain_step(*kind, is_binary ? l.number.ptr() : nullptr, r.number.ptr());
            if (!v.number || !constant(v.number.ptr(), &v.operand)) return false;
            stack.push(std::move(v));
            continue;
        }
        array_mode::Instruction step{};
        if (is_binary) {
            if (!binary_step(*kind, l.operand.type, r.operand.type, &step)) return false;
            // numpy divides integers by one divisor with a multiply and shifts,
            // faster than a pass that divides cell by cell.
            if ((*kind == array_mode::Step::FloorDiv || *kind == array_mode::Step::Mod) &&
                r.operand.where == array_mode::Where::Constant)
                return false;
            step.left = l.operand;
            step.right = r.operand;
        } else {
            if (!unary_step(*kind, r.operand.type, &step)) return false;
            step.left = r.operand;
            step.right.where = array_mode::Where::None;
        }
        step.out = planner.take();
        planner.give(step.left);
        planner.give(step.right);
        plan.code.push_back(step);
        Value v;
        v.operand.where = array_mode::Where::Buffer;
        v.operand.type = step.result;
        v.operand.buffer = step.out;
        stack.push(std::move(v));
    }
    if (stack.size() != 1) return false;
    if (!any_column || plan.code.empty()) return false;
    plan.code.back().out = -1;
    plan.length = static_cast<std::size_t>(length);
    return true;
}

// The conditions that numpy's error state at this call does not ignore.
unsigned loud_conditions(const FusedObjects& objects) {
    pybind11::object state = steal_or_throw(PyObject_CallNoArgs(objects.geterr.ptr()));
    struct Named {
        const char* key;
        unsigned condition;
    };
    static const Named names[] = {
        {"invalid", array_mode::kInvalid}, {"over", array_mode::kOverflow}, {"under", array_mode::kUnderflow}};
    unsigned loud = array_mode::kNotRun;
    for (const Named& n : names) {
        PyObject* setting = PyDict_Check(state.ptr()) ? PyDict_GetItemString(state.ptr(), n.key) : nullptr;
        if (setting == nullptr || !PyUnicode_Check(setting) || PyUnicode_CompareWithASCIIString(setting, "ignore") != 0)
            loud |= n.condition;
    }
    return loud;
}

constexpr std::size_t kUnlockedFrom = 4 * array_mode::kBlock;

}  // namespace

pybind11::object run_fused(const Program& program, const FusedSegment& segment, PyObject* variables) {
    const FusedObjects* objects = bound_fused.find();
    if (!array_mode_on || objects == nullptr || !PyDict_CheckExact(variables)) return pybind11::object();
    if (!reads_an_array(program, segment, variables)) {
        PyErr_Clear();
        segment.plain_last = true;
        return pybind11::object();
    }
    // The pass builds its result: the evaluation's count starts, if it has not.
    start_held_count();
    // The setting's __index__ may run Python that resizes an input: read
    // before the plan takes pointers into the inputs.
    const int threads = configured_threads(*objects);
    array_mode::Plan plan;
    ValueStack stack;
    std::vector<pybind11::object> inputs;
    try {
        if (!operators_are_original(program, segment)) return pybind11::object();
        if (!plan_segment(program, segment, variables, plan, stack, inputs)) return pybind11::object();
    } catch (pybind11::error_already_set&) {
        return pybind11::object();  // met again, and raised, instruction by instruction
    }
    static const int kinds[] = {NPY_BOOL, NPY_INT64, NPY_DOUBLE};
    npy_intp n = static_cast<npy_intp>(plan.length);
    pybind11::object result =
        steal_or_throw(PyArray_SimpleNew(1, &n, kinds[static_cast<int>(plan.code.back().result)]));
    plan.result = PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.ptr()));
    std::vector<array_mode::Share> shares = array_mode::split(plan.length, threads);
    unsigned stop = array_mode::kAnyCondition;
    bool state_read = false;
    bool on_tiles = false;
    for (;;) {
        unsigned raised;
        try {
            // Short columns are not worth handing the lock to another thread.
            auto pass = [&] { return array_mode::run_plan(plan, shares, threads, stop, &on_tiles); };
            raised = plan.length >= kUnlockedFrom ? zentrim::without_gil(pass) : pass();
        } catch (std::bad_alloc&) {
            PyErr_NoMemory();
            throw pybind11::error_already_set();
        }
        if ((raised & stop) != 0) {
            if (!state_read) {
                stop = loud_conditions(*objects);
                state_read = true;
            }
            if ((raised & stop) != 0) return pybind11::object();
        }
        bool done = true;
        for (const array_mode::Share& s : shares) done = done && s.next >= s.end;
        if (done) {
            ++array_mode_passes;
            if (on_tiles) ++array_mode_tile_passes;
            return result;
        }
    }
}

void ArrayModeRun::ended(PyObject* value) {
    if (Py_TYPE(value) == &PyArray_Type) watched_->plain_last = false;
    watch_end_ = kNever;
}

void ArrayModeRun::plan_next(std::size_t pc) {
    const std::size_t start = pc < segments_->next_start.size() ? segments_->next_start[pc] : kNever;
    next_ = std::min(start, watch_end_);
}

pybind11::object ArrayModeRun::at(std::size_t* pc) {
    const int k = *pc < segments_->at.size() ? segments_->at[*pc] : -1;
    if (k < 0) {
        plan_next(*pc + 1);
        return pybind11::object();
    }
    const FusedSegment& segment = segments_->list[static_cast<std::size_t>(k)];
    if (!segment.plain_last) {
        if (pybind11::object v = run_fused(program_, segment, variables_)) {
            *pc = segment.end;
            plan_next(*pc);
            return v;
        }
    }
    if (segment.plain_last) {
        watched_ = &segment;
        watch_end_ = segment.end;
    }
    plan_next(*pc + 1);
    return pybind11::object();
}

}  // namespace zentrim::expression_native
