// Which runs of a program the array mode may take: every maximal subtree of
// element-wise operators whose leaves are inputs or number literals, found
// by walking the program once with a stack of the values it would hold.

#include <algorithm>
#include <climits>

#include "expression_native/operators/division.hpp"
#include "expression_native/program/state.hpp"
#include "expression_native/array_mode/array_mode.hpp"
#include "expression_native/array_mode/promotion.hpp"

namespace zentrim::expression_native {

namespace {

bool covered_binary(Kind kind) { return binary_step_of(kind).has_value(); }

bool covered_unary(Kind kind) { return unary_step_of(kind).has_value(); }

// A literal the columns' loops can take as a constant.
bool number_literal(PyObject* v) {
    if (PyFloat_CheckExact(v) || PyBool_Check(v)) return true;
    long long x;
    return PyLong_CheckExact(v) && long_fits_int64(v, &x);
}

// A value the program would hold: the instructions [start, end) computing it.
struct Entry {
    std::size_t start;
    std::size_t end;
    bool fusable;
    int operators;  // how many the entry's instructions hold
};

class Finder {
public:
    explicit Finder(const std::vector<Instruction>& code) : code_(code) {}

    std::vector<FusedSegment> find() {
        for (std::size_t i = 0; i < code_.size(); ++i) {
            close_branches(i);
            if (!step(i)) return {};
        }
        close_branches(code_.size());
        for (const Entry& e : stack_) retire(e);
        return std::move(found_);
    }

private:
    // An entry taken by an instruction the array mode does not run: a
    // segment when it is one. numpy's own loop is as fast for one operator,
    // unless it divides: the division rule's repair is then a second pass.
    void retire(const Entry& e) {
        if (!e.fusable || e.operators == 0) return;
        const Instruction& last = code_[e.end - 1];
        const bool divides =
            last.op == Op::binary && (last.kind == K_DIV || last.kind == K_FLOOR_DIV || last.kind == K_MOD);
        if (e.operators <= 1 && !divides) return;
        FusedSegment s{e.start, e.end, {}};
        for (std::size_t i = e.start; i < e.end; ++i) {
            if (code_[i].op == Op::load_input) s.inputs.push_back(i);
        }
        found_.push_back(std::move(s));
    }

    bool pop(Entry* e) {
        if (stack_.empty()) return false;
        *e = stack_.back();
        stack_.pop_back();
        return true;
    }

    // Both branches of a conditional end where its jump lands: one value.
    void close_branches(std::size_t i) {
        while (!joins_.empty() && joins_.back() == i) {
            joins_.pop_back();
            Entry f, t;
            if (!pop(&f) || !pop(&t)) return;
            retire(f);
            retire(t);
            stack_.push_back({t.start, i, false, 1});
        }
    }

    bool step(std::size_t i) {
        const Instruction& in = code_[i];
        switch (in.op) {
            case Op::load_input: stack_.push_back({i, i + 1, true, 0}); return true;
            case Op::push: stack_.push_back({i, i + 1, number_literal(in.value), 0}); return true;
            case Op::number:
            case Op::lookup_function: stack_.push_back({i, i + 1, false, 0}); return true;
            case Op::binary: {
                Entry r, l;
                if (!pop(&r) || !pop(&l)) return false;
                const bool fusable = covered_binary(in.kind) && l.fusable && r.fusable;
                if (!fusable) {
                    retire(l);
                    retire(r);
                }
                stack_.push_back({l.start, i + 1, fusable, l.operators + r.operators + 1});
                return true;
            }
            case Op::unary: {
                Entry v;
                if (!pop(&v)) return false;
                const bool fusable = covered_unary(in.kind) && v.fusable;
                if (!fusable) retire(v);
                stack_.push_back({v.start, i + 1, fusable, v.operators + 1});
                return true;
            }
            case Op::call: {
                Entry args, fn;
                if (!pop(&args) || !pop(&fn)) return false;
                stack_.push_back({fn.start, i + 1, false, 1});
                return true;
            }
            case Op::split_part: {
                Entry args, split, outer;
                if (!pop(&args) || !pop(&split) || !pop(&outer)) return false;
                stack_.push_back({outer.start, i + 1, false, 1});
                return true;
            }
            case Op::build_list: {
                std::size_t start = i;
                for (Py_ssize_t k = 0; k < in.arg; ++k) {
                    Entry item;
                    if (!pop(&item)) return false;
                    retire(item);
                    start = item.start;
                }
                stack_.push_back({start, i + 1, false, 1});
                return true;
            }
            case Op::make_array: {
                Entry cells;
                if (!pop(&cells)) return false;
                stack_.push_back({cells.start, i + 1, false, 1});
                return true;
            }
            case Op::jump_if_false: {
                Entry test;
                if (!pop(&test)) return false;
                retire(test);
                return true;
            }
            case Op::jump:
                if (in.arg < 0 || static_cast<std::size_t>(in.arg) <= i) return false;
                joins_.push_back(static_cast<std::size_t>(in.arg));
                return true;
        }
        return false;  // an instruction of no known kind
    }

    const std::vector<Instruction>& code_;
    std::vector<Entry> stack_;
    std::vector<std::size_t> joins_;
    std::vector<FusedSegment> found_;
};

}  // namespace

std::unique_ptr<FusedSegments> find_fused_segments(const std::vector<Instruction>& code) {
    std::vector<FusedSegment> list = Finder(code).find();
    if (list.empty() || code.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    auto segments = std::make_unique<FusedSegments>();
    segments->at.assign(code.size(), -1);
    // In order of their starts: a segment never holds another.
    std::sort(list.begin(), list.end(), [](const FusedSegment& a, const FusedSegment& b) { return a.start < b.start; });
    for (FusedSegment& s : list) {
        if (s.start >= code.size() || s.end > code.size() || segments->at[s.start] != -1) return nullptr;
        segments->at[s.start] = static_cast<int>(segments->list.size());
        segments->list.push_back(std::move(s));
    }
    segments->next_start.assign(code.size() + 1, ~std::size_t{0});
    for (std::size_t i = code.size(); i-- > 0;) {
        segments->next_start[i] = segments->at[i] >= 0 ? i : segments->next_start[i + 1];
    }
    return segments;
}

}  // namespace zentrim::expression_native
