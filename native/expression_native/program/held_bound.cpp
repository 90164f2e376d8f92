// The count of the bytes an evaluation's arrays hold, as numpy's allocation
// hook reports them.

#include "expression_native/program/held_bound.hpp"

#include <atomic>
#include <cstring>

#include "common/capi_checked.hpp"
#include "common/integer_setting.hpp"
#include "common/numpy_api_table.hpp"
#include "expression_native/program/errors.hpp"
#include "expression_native/program/given_data.hpp"
#include "expression_native/program/state.hpp"

namespace zentrim::expression_native {

// Named apart: the extension is built as one unit, with its files' unnamed
// namespaces merged.
namespace held_count {

// Each block starts with the bytes it was asked for, so that a reallocation
// and a free give back what was counted (numpy's realloc names no old size);
// sixteen bytes keep the block as aligned as the wrapped allocator made it.
constexpr size_t kHeader = 16;

constexpr const char* kCapsuleName = "mem_handler";

// A handler and its count, owned by the capsule numpy holds in every array it
// allocated: freed when the last of them and the evaluation are gone.
struct Counting {
    PyDataMem_Handler handler;
    std::atomic<unsigned long long> held{0};
    // Lifted when the evaluation ends: the arrays it leaves to its caller
    // (resized in place, say) answer to the caller's own limits, not to it.
    std::atomic<unsigned long long> bound{0};
    unsigned long long cap = 0;  // the limit it was made for
    // What the evaluation would have held had the refused allocation been
    // made; 0 while none was refused.
    std::atomic<unsigned long long> refused{0};
    PyObject* wrapped = nullptr;  // the handler's capsule it allocates through, owned
    PyDataMemAllocator* inner = nullptr;
};

Counting* counting(void* ctx) { return static_cast<Counting*>(ctx); }

size_t& recorded(void* block) { return *static_cast<size_t*>(block); }

// Counts `size` more bytes, or records the refusal and answers false when
// they would pass the bound.
bool take(Counting* c, size_t size) {
    const unsigned long long before = c->held.fetch_add(size, std::memory_order_relaxed);
    unsigned long long after = 0;
    if (__builtin_add_overflow(before, static_cast<unsigned long long>(size), &after) ||
        after > c->bound.load(std::memory_order_relaxed)) {
        c->held.fetch_sub(size, std::memory_order_relaxed);
        c->refused.store(after < before ? ULLONG_MAX : after, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void give_back(Counting* c, size_t size) { c->held.fetch_sub(size, std::memory_order_relaxed); }

void* finish_block(void* base, size_t size) {
    if (base == nullptr) return nullptr;
    recorded(base) = size;
    return static_cast<char*>(base) + kHeader;
}

void* counted_malloc(void* ctx, size_t size) {
    Counting* c = counting(ctx);
    if (size > SIZE_MAX - kHeader || !take(c, size)) return nullptr;
    void* base = c->inner->malloc(c->inner->ctx, size + kHeader);
    if (base == nullptr) give_back(c, size);
    return finish_block(base, size);
}

void* counted_calloc(void* ctx, size_t count, size_t item) {
    Counting* c = counting(ctx);
    size_t size = 0;
    if (__builtin_mul_overflow(count, item, &size) || size > SIZE_MAX - kHeader || !take(c, size)) return nullptr;
    void* base = c->inner->calloc(c->inner->ctx, size + kHeader, 1);
    if (base == nullptr) give_back(c, size);
    return finish_block(base, size);
}

void* counted_realloc(void* ctx, void* block, size_t size) {
    if (block == nullptr) return counted_malloc(ctx, size);
    Counting* c = counting(ctx);
    void* base = static_cast<char*>(block) - kHeader;
    const size_t old = recorded(base);
    if (size > SIZE_MAX - kHeader) return nullptr;
    if (size > old && !take(c, size - old)) return nullptr;
    void* moved = c->inner->realloc(c->inner->ctx, base, size + kHeader);
    if (moved == nullptr) {
        if (size > old) give_back(c, size - old);
        return nullptr;
    }
    if (size < old) give_back(c, old - size);
    return finish_block(moved, size);
}

void counted_free(void* ctx, void* block, size_t /*size: the recorded one is exact*/) {
    if (block == nullptr) return;
    Counting* c = counting(ctx);
    void* base = static_cast<char*>(block) - kHeader;
    const size_t size = recorded(base);
    give_back(c, size);
    c->inner->free(c->inner->ctx, base, size + kHeader);
}

void release_counting(PyObject* capsule) {
    auto* c = static_cast<Counting*>(PyCapsule_GetPointer(capsule, kCapsuleName));
    if (c == nullptr) {
        PyErr_WriteUnraisable(capsule);
        return;
    }
    Py_XDECREF(c->wrapped);
    delete c;
}

}  // namespace held_count

unsigned long long held_bound(unsigned long long cap, unsigned long long given) {
    unsigned long long units = 0;
    unsigned long long bound = 0;
    if (__builtin_add_overflow(cap, given, &units) || __builtin_mul_overflow(units, kHeldTimes * kUnitBytes, &bound)) {
        return ULLONG_MAX;
    }
    return bound < kHeldFloor ? kHeldFloor : bound;
}

void start_held_count() {
    GivenData* given = current_given_data();
    if (given != nullptr && !given->holding.started()) given->holding.start(*given);
}

void HeldCount::start(GivenData& given) {
    if (started_) return;
    started_ = true;
    State& S = state();
    const long long cap = settings::read_integer_setting(S.settings.ptr(), S.n_limit.ptr(), settings::kSizeLimit);
    if (cap == settings::kUnbounded) return;
    const unsigned long long bound = held_bound(static_cast<unsigned long long>(cap), given.size());
    pybind11::object wrapped = steal_or_throw(PyDataMem_GetHandler());
    auto* inner = static_cast<PyDataMem_Handler*>(PyCapsule_GetPointer(wrapped.ptr(), held_count::kCapsuleName));
    if (inner == nullptr) throw pybind11::error_already_set();
    auto* c = new held_count::Counting();
    std::strncpy(c->handler.name, "zentrim_evaluation_bound", sizeof c->handler.name - 1);
    c->handler.version = 1;
    c->handler.allocator = {c, held_count::counted_malloc, held_count::counted_calloc, held_count::counted_realloc,
                            held_count::counted_free};
    c->bound.store(bound, std::memory_order_relaxed);
    c->cap = static_cast<unsigned long long>(cap);
    c->inner = &inner->allocator;
    c->wrapped = wrapped.release().ptr();
    PyObject* capsule = PyCapsule_New(&c->handler, held_count::kCapsuleName, held_count::release_counting);
    if (capsule == nullptr) {
        Py_DECREF(c->wrapped);
        delete c;
        throw pybind11::error_already_set();
    }
    PyObject* previous = PyDataMem_SetHandler(capsule);
    if (previous == nullptr) {
        Py_DECREF(capsule);
        throw pybind11::error_already_set();
    }
    capsule_ = capsule;
    previous_ = previous;
}

bool HeldCount::restore() noexcept {
    if (capsule_ == nullptr) return true;
    PyObject* ours = PyDataMem_SetHandler(previous_);
    Py_XDECREF(ours);
    Py_CLEAR(previous_);
    return ours != nullptr;
}

void HeldCount::finish(bool failed) {
    if (capsule_ == nullptr) return;
    if (!restore()) {
        // The context could not be set back: the evaluation's own error, if
        // any, goes on; else this one.
        if (failed) {
            PyErr_Clear();
        } else {
            Py_CLEAR(capsule_);
            throw pybind11::error_already_set();
        }
    }
    pybind11::object capsule = python::steal(capsule_);
    capsule_ = nullptr;
    auto* c = static_cast<held_count::Counting*>(PyCapsule_GetPointer(capsule.ptr(), held_count::kCapsuleName));
    if (c == nullptr) throw pybind11::error_already_set();
    const unsigned long long bound = c->bound.exchange(ULLONG_MAX, std::memory_order_relaxed);
    const unsigned long long refused = c->refused.load(std::memory_order_relaxed);
    if (refused != 0) raise_held_limit(refused, bound, c->cap);
}

void HeldCount::hold(unsigned long long bytes) {
    if (capsule_ == nullptr || bytes == 0) return;
    auto* c = static_cast<held_count::Counting*>(PyCapsule_GetPointer(capsule_, held_count::kCapsuleName));
    if (c == nullptr) throw pybind11::error_already_set();
    const size_t size = bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes);
    // Through the handlers this one wraps while they are counts too: the
    // callers' bounds, as their arrays' allocations reach them.
    for (held_count::Counting* at = c; at != nullptr;) {
        if (!held_count::take(at, size)) {
            raise_held_limit(at->refused.load(std::memory_order_relaxed), at->bound.load(std::memory_order_relaxed),
                             at->cap);
        }
        at = at->inner->malloc == held_count::counted_malloc ? held_count::counting(at->inner->ctx) : nullptr;
    }
}

void hold_host_bytes(unsigned long long bytes) {
    GivenData* given = current_given_data();
    if (given != nullptr) given->holding.hold(bytes);
}

void HeldCount::abandon() noexcept {
    PyObject* pending = python::take_error();
    if (!restore()) PyErr_Clear();
    auto* c = static_cast<held_count::Counting*>(PyCapsule_GetPointer(capsule_, held_count::kCapsuleName));
    if (c != nullptr) {
        c->bound.store(ULLONG_MAX, std::memory_order_relaxed);
    } else {
        PyErr_Clear();
    }
    Py_CLEAR(capsule_);
    python::restore_error(pending);
}

}  // namespace zentrim::expression_native
