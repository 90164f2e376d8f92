// One bound on what an evaluation holds at once, whatever its formula's
// length or shape.
//
// The size limit is checked function by function, for early and exact
// messages; results that are each within it can still be combined, and a
// shape nobody weighed can still be built. The backstop counts, for the whole
// evaluation, the bytes of the arrays it has built and still holds: numpy's
// documented allocation hook (`PyDataMem_SetHandler`) puts a counting handler
// in the evaluation's context, wrapping the handler that stood there, and an
// allocation that would pass the bound is refused there, before it is made.
// numpy keeps the handler in each array it allocates, so an array freed later,
// anywhere, gives its bytes back to the same count: the count belongs to the
// handler's capsule, never to the evaluation. Handlers are context-local, so
// threads each keep their own count; a nested evaluation wraps its caller's
// handler, and what it builds counts against both bounds.
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

namespace zentrim::expression_native {

class GivenData;

// Bytes counted for one unit of the limit (a cell or a character): a cell of
// a float or integer array, or two characters of a text array.
inline constexpr unsigned long long kUnitBytes = 8;
// The bound is kHeldTimes times the limit and kHeldTimes times the data
// given, at kUnitBytes bytes a unit; never below kHeldFloor bytes, the room
// that small arrays and numpy's own scratch take at a limit of 0.
inline constexpr unsigned long long kHeldTimes = 8;
inline constexpr unsigned long long kHeldFloor = 1ULL << 20;

// The bound in bytes for the limit `cap` and `given` units of data given.
unsigned long long held_bound(unsigned long long cap, unsigned long long given);

// The count of one evaluation, from `start` to `finish`; held by its record
// (GivenData), so that the runner can start it at the first array it meets.
class HeldCount {
public:
    HeldCount() = default;
    HeldCount(const HeldCount&) = delete;
    HeldCount& operator=(const HeldCount&) = delete;
    // Puts the previous handler back if `finish` was never reached; inline,
    // as every evaluation's record holds a count that most never start.
    ~HeldCount() {
        if (capsule_ != nullptr) abandon();
    }

    // Reads the limit, once; when it is set, measures the data given and
    // installs the count in the current context.
    void start(GivenData& given);
    bool started() const { return started_; }
    // Puts the previous handler back; raises the limit's MemoryError when an
    // allocation was refused. Called on the evaluation's way out; `failed`:
    // its own error is on its way, already caught.
    void finish(bool failed);
    // Counts `bytes` of host texts as held to the end of the evaluation (see
    // hold_host_bytes); raises the limit's MemoryError past the bound.
    void hold(unsigned long long bytes);

private:
    bool restore() noexcept;
    void abandon() noexcept;

    bool started_ = false;
    PyObject* capsule_ = nullptr;   // the counting handler, owned
    PyObject* previous_ = nullptr;  // the handler it replaced, owned
};

// Starts the count of the evaluation running on this thread, unless it has
// started: for the runner, at the first array input it reads. An evaluation
// whose program calls no function, writes no list and reads no array builds
// no array, and pays for no count.
void start_held_count();

// Counts `bytes` of host texts a function of the running evaluation made
// against its bound, and raises the bound's MemoryError (`refuse_held`) when
// they pass it; outside an evaluation, or with the limit lifted, nothing.
// numpy's hook sees only its own buffers, and a text's freeing cannot be
// seen: the bytes stay counted until the evaluation ends. A chain of maps
// over the caller's column so counts each step's texts once, within the
// bound's allowance for the data given; a formula that multiplies a small
// text into millions of host texts is refused. A nested evaluation's texts
// count against its callers' bounds too, as its arrays do.
void hold_host_bytes(unsigned long long bytes);

// `work()` under the count of the evaluation `given` records, started now
// (`now`) or by the runner: a refused allocation becomes the limit's
// MemoryError, whatever the work made of it.
template <class Work>
pybind11::object run_held(GivenData& given, HeldCount& count, bool now, Work&& work) {
    if (now) count.start(given);
    pybind11::object value;
    try {
        value = work();
    } catch (...) {
        count.finish(true);
        throw;
    }
    count.finish(false);
    return value;
}

}  // namespace zentrim::expression_native
