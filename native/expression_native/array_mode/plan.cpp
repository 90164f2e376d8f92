// The array mode's pass over a plan: its shares among threads, block by
// block, the floating-point flags read after every block.

#include "expression_native/array_mode/plan.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <memory>
#include <new>
#include <string_view>

#include "expression_native/array_mode/loops.hpp"
#include "expression_native/array_mode/status.hpp"
#include "expression_native/array_mode/threads.hpp"

namespace zentrim::expression_native::array_mode {

namespace {

using BlockLoop = unsigned (*)(const Plan&, std::size_t, std::size_t, std::uint64_t*);
using TileLoop = unsigned (*)(const Plan&, Tiles, std::size_t, std::size_t, std::uint64_t*);

// Carries a finished plan over its cells: run_plan takes one build of the loops, uses its tile
// loop when there is one and tiles_of accepts the plan, and hands the shares to for_each_task. A
// share moves its own `next` forward block by block, while the raised conditions, the halt and the
// failed allocation are atomics that the tasks have in common. Because shares keep their progress,
// a caller can call run_plan again with a narrower `stop` and the pass goes on from there. The
// chosen build is one setting for the whole process, read once per pass.
struct Build {
    const char* name;
    BlockLoop loop;
    TileLoop tiles;  // null where the tile path does not win
};

// The builds of the block loop that this processor runs, narrowest first.
std::vector<Build> runnable_builds() {
    std::vector<Build> builds{{"baseline", baseline::run_block, nullptr}};
#if defined(ZENTRIM_FUSED_WIDE) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) builds.push_back({"avx2", avx2::run_block, avx2::run_tiles});
    // The avx512 build needs all these subsets together: a processor with avx2 and avx512f but no
    // avx512bw stays on avx2, because an instruction it lacks would end the process.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw"))
        builds.push_back({"avx512", avx512::run_block, avx512::run_tiles});
#endif
    return builds;
}

// Never destroyed: a pass that a daemon thread starts without the GIL may
// still read it while the process exits.
const std::vector<Build>& builds() {
    static const std::vector<Build>& all = *new std::vector<Build>(runnable_builds());
    return all;
}

// The widest build unless a test chose another.
std::atomic<std::size_t> g_chosen{~std::size_t{0}};

const Build& chosen_build() {
    // The initial value is past any index, so it selects back(), which exists because baseline is
    // listed unconditionally. Relaxed order is enough, as the index publishes no other data.
    const std::size_t k = g_chosen.load(std::memory_order_relaxed);
    return k < builds().size() ? builds()[k] : builds().back();
}

// A value a step of the tile path reads: a float or int64 column or buffer
// (an integer one in a float step converted as the block loops convert it),
// or a constant of any type (converted once).
bool tile_number(const Operand& o, Type compute) {
    if (o.where == Where::Constant) return true;
    if (o.where == Where::None) return false;
    // An int operand fits an int or a float step, but a float operand fits only a float step, and
    // a bool column or buffer fits neither.
    return o.type == Type::Int || (o.type == Type::Float && compute == Type::Float);
}
bool tile_float(const Operand& o) {
    return o.where == Where::Constant || (o.type == Type::Float && o.where != Where::None);
}
bool tile_truth(const Operand& o) {
    return o.type == Type::Bool && (o.where == Where::Column || o.where == Where::Buffer);
}

}  // namespace

Tiles tiles_of(const Plan& plan) {
    if (plan.code.empty() || plan.code.size() > kMostTileSteps) return Tiles::None;
    bool arithmetic = false, truth = false;
    for (const Instruction& in : plan.code) {
        const bool unary = in.right.where == Where::None;
        // A step that reads constants alone has no cells to walk, so it turns the whole plan away
        // from the tile path.
        if (in.left.where == Where::Constant && (unary || in.right.where == Where::Constant)) return Tiles::None;
        switch (in.step) {
            case Step::Add:
            case Step::Sub:
            case Step::Mul:
            case Step::Div:
            case Step::Neg:
            case Step::Pos:
                if (in.compute == Type::Bool || !tile_number(in.left, in.compute) ||
                    (!unary && !tile_number(in.right, in.compute)))
                    return Tiles::None;
                arithmetic = true;
                break;
            case Step::Eq:
            case Step::Ne:
            case Step::Le:
            case Step::Lt:
            case Step::Ge:
            case Step::Gt:
                // Both the compute type and the operands must qualify: an int64 column against 2.5
                // compares as Float, yet tile_float refuses the column and the plan goes to the
                // block loop.
                if (in.compute != Type::Float || unary || !tile_float(in.left) || !tile_float(in.right))
                    return Tiles::None;
                truth = true;
                break;
            case Step::And:
            case Step::Or:
            case Step::Not:
                if (!tile_truth(in.left) || (!unary && !tile_truth(in.right))) return Tiles::None;
                truth = true;
                break;
            case Step::FloorDiv:
            case Step::Mod: return Tiles::None;
        }
    }
    // Each accepted step set one of the two flags, so without arithmetic the plan is Truth. For a
    // + b > c, Add sets one and Gt the other, which gives Mixed.
    if (arithmetic && truth) return Tiles::Mixed;
    return arithmetic ? Tiles::Arithmetic : Tiles::Truth;
}

std::vector<const char*> loop_builds() {
    std::vector<const char*> names;
    for (const Build& b : builds()) names.push_back(b.name);
    return names;
}

const char* loop_build() {
    const std::size_t k = g_chosen.load();
    return k < builds().size() ? builds()[k].name : builds().back().name;
}

bool choose_loop_build(const char* name) {
    for (std::size_t k = 0; k < builds().size(); ++k) {
        if (std::string_view(builds()[k].name) == name) {
            g_chosen = k;
            return true;
        }
    }
    return false;
}

std::vector<Share> split(std::size_t length, int threads) {
    constexpr std::size_t least = 32 * kBlock;  // fewer cells are not worth waking a thread
    // The division rounds down, so a short column gives 0 here and falls into the single share
    // below. With 8 threads, 200000 cells give 200000 / 65536 = 3 shares.
    std::size_t count = threads > 1 ? std::min<std::size_t>(static_cast<std::size_t>(threads), length / least) : 1;
    if (count < 2) return {{0, length}};
    // Whole blocks per share, the last one taking the rest.
    const std::size_t blocks = (length + kBlock - 1) / kBlock;
    std::vector<Share> shares;
    for (std::size_t k = 0; k < count; ++k) {
        // Multiplying before dividing spreads the blocks evenly, and `to` repeats the formula of
        // the next `from`, so no cell is skipped or run twice. 200000 cells are 98 blocks, cut
        // after blocks 32 and 65: [0, 65536), [65536, 133120), [133120, 200000).
        const std::size_t from = blocks * k / count * kBlock;
        const std::size_t to = k + 1 == count ? length : blocks * (k + 1) / count * kBlock;
        shares.push_back({from, to});
    }
    return shares;
}

unsigned run_plan(const Plan& plan, std::vector<Share>& shares, int threads, unsigned stop, bool* on_tiles) {
    std::atomic<unsigned> raised{0};
    std::atomic<bool> halt{false};
    std::atomic<bool> no_memory{false};
    const Build& build = chosen_build();
    const Tiles tiles = build.tiles != nullptr ? tiles_of(plan) : Tiles::None;
    const std::size_t block = tiles != Tiles::None ? kTileBlock : kBlock;
    *on_tiles = tiles != Tiles::None;
    // Floating-point control belongs to a thread, so the caller's is read here and applied inside
    // each task.
    const Control control = current_control();
    auto run_share = [&](std::size_t k) {
        Share& share = shares[k];
        // On a repeated call some shares may be finished already; they leave before allocating.
        if (share.next >= share.end) return;
        use_control(control);
        // Each task has scratch memory of its own, so steps on different threads never write the
        // same buffer. The size is the block loop's need, which also covers the smaller tiles.
        const std::size_t cells = static_cast<std::size_t>(plan.buffers + 2) * kBlock;
        std::unique_ptr<std::uint64_t[]> memory(new (std::nothrow) std::uint64_t[cells]);
        // The failure is only noted here and thrown after for_each_task, on the calling thread, so
        // no exception leaves a task.
        if (!memory) {
            no_memory = true;
            halt = true;
            return;
        }
        while (share.next < share.end && !halt.load(std::memory_order_relaxed)) {
            const std::size_t n = std::min(block, share.end - share.next);
            // Flags stay set until cleared, so without this a block would also report what an
            // earlier one raised.
            clear_status();
            unsigned found = tiles != Tiles::None ? build.tiles(plan, tiles, share.next, n, memory.get())
                                                  : build.loop(plan, share.next, n, memory.get());
            found |= status_conditions();
            // Advanced before the stop test, so a block that raised a condition counts as done and
            // is not run again when the pass resumes.
            share.next += n;
            if (found != 0) {
                raised.fetch_or(found);
                if ((found & stop) != 0) {
                    halt = true;
                    return;
                }
            }
        }
    };
    for_each_task(shares.size(), threads, run_share);
    if (no_memory) throw std::bad_alloc();
    return raised.load();
}

}  // namespace zentrim::expression_native::array_mode
