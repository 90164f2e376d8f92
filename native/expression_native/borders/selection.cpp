// The choice of inputs: the names a formula reads, listed from its parse
// tree's nodes, and the caller's entries under those names, checked and
// converted at the border.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/bound.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/borders/border_tools.hpp"
#include "expression_native/borders/borders.hpp"
#include "expression_native/program/evaluation.hpp"
#include "expression_native/borders/plain_kinds.hpp"

namespace zentrim::expression_native::borders {

namespace {

bool contains(py::handle collection, py::handle item) {
    const int found = PySequence_Contains(collection.ptr(), item.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

py::object node_name(py::handle node, py::handle kind, py::handle quote_types) {
    // Constants made once and kept for the life of the process.
    const py::handle children_name = python::interned<"children">();
    const py::handle value_name = python::interned<"value">();
    static const py::handle zero = steal_or_throw(PyLong_FromLong(0)).release();
    py::object children = python::attribute(node, children_name);
    // Subscripted as `x.children[0]` is, with the same error for no child.
    py::object first = steal_or_throw(PyObject_GetItem(children.ptr(), zero.ptr()));
    py::object value = python::attribute(first, value_name);
    if (!contains(quote_types, kind)) return value;
    static const py::handle inner_slice = [] {
        py::object one = steal_or_throw(PyLong_FromLong(1));
        py::object minus_one = steal_or_throw(PyLong_FromLong(-1));
        return steal_or_throw(PySlice_New(one.ptr(), minus_one.ptr(), nullptr)).release();
    }();
    return steal_or_throw(PyObject_GetItem(value.ptr(), inner_slice.ptr()));
}

// `plain`, when given, is told whether every name is a plain text.
py::frozenset collect_names(py::handle nodes, py::handle data_types, py::handle quote_types, bool* plain = nullptr) {
    const py::handle data_name = python::interned<"data">();
    if (plain != nullptr) *plain = true;
    py::set names;
    for (py::handle node : nodes) {
        py::object kind = python::attribute(node, data_name);
        if (!contains(data_types, kind)) continue;
        py::object name = node_name(node, kind, quote_types);
        if (PyUnicode_CheckExact(name.ptr())) {
            // Interned, a name meets the caller's (usually interned) keys by
            // identity, without comparing their texts.
            name = python::intern_name(std::move(name));
        } else if (plain != nullptr) {
            *plain = false;
        }
        if (PySet_Add(names.ptr(), name.ptr()) < 0) throw py::error_already_set();
    }
    return py::frozenset(names);
}

// The names read from the nodes of recently solved formulas, by the root of
// the parse cache's tree (which nobody changes), the input kinds and the
// quoted kinds: a formula solved again skips its listing.
class RememberedNames {
public:
    // Only a tuple of plain texts is remembered: its membership is its
    // equality, and comparing two of them runs no Python code.
    static bool rememberable(py::handle data_types) {
        if (!PyTuple_CheckExact(data_types.ptr())) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(data_types.ptr()); ++i) {
            if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(data_types.ptr(), i))) return false;
        }
        return true;
    }

    // The names kept for the formula, or null.
    const FormulaNames* find(py::handle root, py::handle expression, py::handle data_types,
                             py::handle quote_types) const {
        // The most recently kept first; slots are filled in turn, so the
        // first empty one ends the search.
        for (std::size_t step = 1; step <= kSlots; ++step) {
            const Entry& entry = entries_[(next_ + kSlots - step) % kSlots];
            if (!entry.root) return nullptr;
            if (entry.root.ptr() == root.ptr() && entry.quote_types.ptr() == quote_types.ptr() &&
                same_text(entry.expression, expression) && same_kinds(entry.data_types, data_types)) {
                return &entry.names;
            }
        }
        return nullptr;
    }

    void keep(py::handle root, py::handle expression, py::handle data_types, py::handle quote_types,
              const FormulaNames& names) {
        if (!PyUnicode_CheckExact(expression.ptr())) return;
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % kSlots;
        slot.root = python::borrow(root);
        slot.expression = python::borrow(expression);
        slot.data_types = python::borrow(data_types);
        slot.quote_types = python::borrow(quote_types);
        slot.names = names;
    }

private:
    static constexpr std::size_t kSlots = 32;
    struct Entry {
        py::object root;
        py::object expression;
        py::object data_types;
        py::object quote_types;
        FormulaNames names;
    };

    // Texts compare without running Python code; the root alone would do for
    // the parse cache, the text guards against a parse that returns one
    // object for several texts.
    static bool same_text(const py::object& remembered, py::handle expression) {
        if (remembered.ptr() == expression.ptr()) return true;
        if (!remembered || !PyUnicode_CheckExact(expression.ptr())) return false;
        return PyUnicode_Compare(remembered.ptr(), expression.ptr()) == 0;
    }

    static bool same_kinds(const py::object& remembered, py::handle data_types) {
        if (remembered.ptr() == data_types.ptr()) return true;
        if (!remembered) return false;
        const int equal = PyObject_RichCompareBool(remembered.ptr(), data_types.ptr(), Py_EQ);
        if (equal < 0) throw py::error_already_set();
        return equal == 1;
    }

    Entry entries_[kSlots];
    std::size_t next_ = 0;
};

// Published afresh with every binding of the base route, and never freed.
zentrim::Bound<RememberedNames> bound_names("the base route is not bound");

// Puts into `out` the entries of `args` whose text keys are among `names`,
// in the order of `args`.
void keep_entries(py::handle args, const py::frozenset& names, py::dict& out) {
    for_each_entry(args, [&](py::handle key, py::handle value) {
        // Only a text key can name an input.
        if (!PyUnicode_Check(key.ptr())) return;
        const int found = PySet_Contains(names.ptr(), key.ptr());
        if (found < 0) throw py::error_already_set();
        if (found == 1 && PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    });
}

}  // namespace

py::frozenset input_names(py::handle nodes, py::handle data_types, py::handle quote_types) {
    return collect_names(nodes, data_types, quote_types);
}

py::dict select_inputs(py::handle nodes, py::handle data_types, py::handle quote_types, py::handle args) {
    py::dict out;
    keep_entries(args, collect_names(nodes, data_types, quote_types), out);
    return out;
}

namespace {

// Marks the inputs named in `numbered` (when given) to be read as numbers.
void mark_numbered(const py::dict& inputs, const py::object& numbered, ObjectCopies& copies) {
    if (!numbered) return;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(inputs.ptr(), &position, &key, &value)) {
        const int named = PySet_Contains(numbered.ptr(), key);
        if (named < 0) throw py::error_already_set();
        if (named == 1) copies.read_numbers_of(value);
    }
}

py::dict checked_inputs(py::handle args, const FormulaNames& chosen, py::handle scalar_types,
                        py::handle vectorial_types, const std::function<bool()>& reads_only, py::object* answer,
                        const std::function<bool()>& texts_alike,
                        const std::function<py::object(const py::dict&)>& number_inputs,
                        const std::function<bool()>& reads_objects) {
    const auto names = python::borrow<py::frozenset>(chosen.names);
    py::dict out;
    keep_entries(args, names, out);
    // Asked before the cells are checked, since the answer may run Python code.
    bool lend = any_lendable(out) && reads_only();
    const bool lend_objects = any_lendable_objects(out) && reads_objects();
    bool objects = any_text_list(out) && texts_alike();
    py::object numbered = number_inputs(out);
    // Every kept input is checked before any is converted. The mapping is
    // this function's own: no code run on the way can change it.
    PlainKinds& kinds = input_kinds();
    // Object columns are copied as their cells are checked, while no
    // instance test can run Python code and every vector is one of numpy's
    // own arrays, whose conversions below run none either.
    ObjectCopies copies(python::ordinary_classes(scalar_types) && python::ordinary_classes(vectorial_types));
    mark_numbered(out, numbered, copies);
    // A lent column is taken only while no Python code has run since the
    // verdict, as every copy is.
    if (lend_objects) copies.lend_columns();
    bool vectors = false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(out.ptr(), &position, &key, &value)) {
        switch (kinds.of(value, scalar_types, vectorial_types)) {
            case PlainKinds::scalar: break;
            case PlainKinds::refused: refuse(kScalarRefusal, value, key);
            case PlainKinds::unknown:
            case PlainKinds::vector: {
                if (!reports_own_class(Py_TYPE(value))) copies.python_may_run();
                const bool vector = python::is_instance(value, vectorial_types, reports_own_class);
                if (vector && !PyArray_CheckExact(value)) copies.python_may_run();
                vectors = vectors || vector;
                validate_copying(value, scalar_types, vectorial_types, key, copies);
            }
        }
    }
    if (!vectors) return out;
    // Read at the moment its conversion would read it.
    if (answer != nullptr && chosen.bare && PyDict_GET_SIZE(out.ptr()) == 1) {
        position = 0;
        PyDict_Next(out.ptr(), &position, &key, &value);
        *answer = plain_list_answer(value);
        if (*answer) return out;
    }
    // A check that may have run Python code may have replaced a function: asked again.
    if (lend && !copies.open()) lend = reads_only();
    if (objects && !copies.open()) objects = texts_alike();
    position = 0;
    while (PyDict_Next(out.ptr(), &position, &key, &value)) {
        if (!python::is_instance(value, vectorial_types, reports_own_class)) continue;
        py::object converted = copies.take(value);
        // Read where it lies: nothing the formula calls writes it or answers it.
        if (!converted && lend && lendable(value)) continue;
        if (!converted && objects) converted = caller_text_objects(value);
        if (!converted) {
            NumbersRead numbers;
            converted = internal_array(value, copies.reads_numbers_of(value) ? &numbers : nullptr);
            if (numbers) note_number_reading(converted.ptr(), std::move(numbers));
        }
        // Rebinding the value of a key keeps the mapping's keys and order.
        if (PyDict_SetItem(out.ptr(), key, converted.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

}  // namespace

void forget_formula_names() { bound_names.publish(new RememberedNames()); }

FormulaNames formula_names(py::handle root, py::handle expression, py::handle list_nodes, py::handle data_types,
                           py::handle quote_types) {
    RememberedNames& table = bound_names.get();
    const bool rememberable = RememberedNames::rememberable(data_types);
    if (rememberable) {
        if (const FormulaNames* known = table.find(root, expression, data_types, quote_types)) return *known;
    }
    py::object nodes = python::borrow(list_nodes)(expression);
    FormulaNames found;
    found.names = collect_names(nodes, data_types, quote_types, &found.plain_texts);
    found.calls = calls_alone(nodes);
    const Py_ssize_t listed = PyObject_Length(nodes.ptr());
    if (listed < 0) throw py::error_already_set();
    found.bare = listed == 1 && PySet_GET_SIZE(found.names.ptr()) == 1;
    if (rememberable) table.keep(root, expression, data_types, quote_types, found);
    return found;
}

py::dict chosen_inputs(py::handle args, const FormulaNames& names, py::handle scalar_types, py::handle vectorial_types,
                       const std::function<bool()>& reads_only, py::object* answer,
                       const std::function<bool()>& texts_alike,
                       const std::function<py::object(const py::dict&)>& number_inputs,
                       const std::function<bool()>& reads_objects) {
    return checked_inputs(args, names, scalar_types, vectorial_types, reads_only, answer, texts_alike, number_inputs,
                          reads_objects);
}

namespace {

// The inputs chosen from a caller's dict of plain texts whose chosen
// entries are all plain scalars: they need neither a check nor a
// conversion, so they are held as they were found, and their mapping is
// built only for Python's walk.
class PlainChosenInputs final : public expression_native::ChosenInputs {
public:
    PlainChosenInputs() = default;
    PlainChosenInputs(const PlainChosenInputs&) = delete;
    PlainChosenInputs& operator=(const PlainChosenInputs&) = delete;
    ~PlainChosenInputs() override {
        for (const Entry& e : entries()) {
            Py_DECREF(e.key);
            Py_DECREF(e.value);
        }
    }

    // Takes the entries of `args` named by `names`, in the dict's order;
    // false when the inputs are of another kind.
    bool choose(py::handle args, const FormulaNames& names, py::handle scalar_types, py::handle vectorial_types) {
        if (!names.plain_texts || !PyDict_CheckExact(args.ptr())) return false;
        PlainKinds& kinds = input_kinds();
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Texts against plain texts: no Python code runs, and the dict stays as it is.
        while (PyDict_Next(args.ptr(), &position, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return false;
            const int named = PySet_Contains(names.names.ptr(), key);
            if (named < 0) throw py::error_already_set();
            if (named == 0) continue;
            if (kinds.of(value, scalar_types, vectorial_types) != PlainKinds::scalar) return false;
            keep({Py_NewRef(key), Py_NewRef(value)});
        }
        return true;
    }

    PyObject* mapping() override {
        if (!mapping_) {
            py::dict out;
            for (const Entry& e : entries()) {
                if (PyDict_SetItem(out.ptr(), e.key, e.value) < 0) throw py::error_already_set();
            }
            mapping_ = std::move(out);
        }
        return mapping_.ptr();
    }

    PyObject* value(PyObject* name) override {
        // A name of another kind, or among many inputs, is looked up as the
        // mapping's lookup would.
        if (!PyUnicode_CheckExact(name) || count_ > kInline) {
            PyObject* value = PyDict_GetItemWithError(mapping(), name);
            if (value == nullptr && PyErr_Occurred()) throw py::error_already_set();
            return value;
        }
        // Mostly the same interned text; otherwise an equal one.
        for (const Entry& e : entries()) {
            if (e.key == name) return e.value;
        }
        const Py_hash_t hash = PyObject_Hash(name);
        if (hash == -1) throw py::error_already_set();
        for (const Entry& e : entries()) {
            if (PyObject_Hash(e.key) == hash && PyUnicode_Compare(e.key, name) == 0) return e.value;
        }
        return nullptr;
    }

private:
    struct Entry {
        PyObject* key;    // owned
        PyObject* value;  // owned
    };
    struct Span {
        const Entry* first;
        const Entry* last;
        const Entry* begin() const { return first; }
        const Entry* end() const { return last; }
    };

    // A few inputs are kept without allocating.
    void keep(Entry e) {
        if (count_ < kInline) {
            inline_[count_] = e;
        } else {
            if (count_ == kInline) spilled_.assign(inline_, inline_ + kInline);
            spilled_.push_back(e);
        }
        ++count_;
    }
    Span entries() const {
        const Entry* first = count_ > kInline ? spilled_.data() : inline_;
        return {first, first + count_};
    }

    static constexpr std::size_t kInline = 16;
    Entry inline_[kInline];
    std::vector<Entry> spilled_;
    std::size_t count_ = 0;
    py::object mapping_;
};

}  // namespace

bool solve_plain_inputs(py::handle expression, py::handle args, const FormulaNames& names, py::handle scalar_types,
                        py::handle vectorial_types, py::object& value) {
    PlainChosenInputs inputs;
    if (!inputs.choose(args, names, scalar_types, vectorial_types)) return false;
    value = expression_native::evaluate_chosen(expression.ptr(), inputs);
    return true;
}

}  // namespace zentrim::expression_native::borders
