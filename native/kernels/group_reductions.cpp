// The per-group reductions of group_by: each the array library's function
// over one group's cells, in its order of operations, declined where a
// floating-point condition would be reported.

#include "kernels/group_reductions.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kernels/math.hpp"

namespace zentrim::list {

namespace {

constexpr std::size_t kPairwiseBlock = 128;

// Runs `work` with the floating-point flags cleared and tells whether it
// raised none of the conditions the array library reports (underflow only
// when it is not quiet); the caller's flags are restored afterwards.
template <typename Work>
bool without_conditions(bool quiet_underflow, Work&& work) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    work();
    const int watched = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID | (quiet_underflow ? 0 : FE_UNDERFLOW);
    const bool clean = std::fetestexcept(watched) == 0;
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return clean;
}

// The library's pairwise sum of `count` floats: eight running sums over
// blocks of at most 128 cells, halves (cut at a multiple of eight) above.
double pairwise_sum(const double* cells, std::size_t count) {
    if (count < 8) {
        // Starting from -0.0 keeps the sign of a run of negative zeros.
        double total = -0.0;
        for (std::size_t i = 0; i < count; ++i) total += cells[i];
        return total;
    }
    if (count <= kPairwiseBlock) {
        double r[8];
        for (std::size_t k = 0; k < 8; ++k) r[k] = cells[k];
        std::size_t i = 8;
        for (; i < count - count % 8; i += 8) {
            for (std::size_t k = 0; k < 8; ++k) r[k] += cells[i + k];
        }
        double total = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < count; ++i) total += cells[i];
        return total;
    }
    // The depth is the logarithm of the count.
    std::size_t half = count / 2;
    half -= half % 8;
    return pairwise_sum(cells, half) + pairwise_sum(cells + half, count - half);
}

// The library's float sum of `count` values, added to its zero start:
// pairwise over blocks of `block` cells (0: one block), block sums in turn.
double library_sum(const double* values, std::size_t count, std::size_t block) {
    double total = 0.0;
    std::size_t at = 0;
    while (at < count) {
        const std::size_t step = block == 0 || count - at < block ? count - at : block;
        total += pairwise_sum(values + at, step);
        at += step;
    }
    return total;
}

double library_product(const double* values, std::size_t count) {
    double total = 1.0;
    for (std::size_t i = 0; i < count; ++i) total *= values[i];
    return total;
}

// The library's median of `count` cells: it partitions them and takes the
// float mean of the middle one or two. Zeros of both signs come out as +0.0
// either way, so which one the partition picks does not matter; `cells` is
// reordered.
template <typename Stored>
double library_median(Stored* cells, std::size_t count) {
    const std::size_t middle = count / 2;
    std::nth_element(cells, cells + middle, cells + count);
    const double upper = static_cast<double>(cells[middle]);
    if (count % 2 == 1) return (0.0 + (-0.0 + upper)) / 1.0;
    const double lower = static_cast<double>(*std::max_element(cells, cells + middle));
    return (0.0 + ((-0.0 + lower) + upper)) / 2.0;
}

}  // namespace

// The aggregates of the groups of `gathered`, laid out group after group
// as `bounds` delimits them.
template <typename T, typename Stored>
Aggregated aggregate_laid_out(std::vector<Stored>& gathered, const std::vector<std::int64_t>& bounds,
                              Aggregation aggregation, std::size_t cast_block, bool quiet_underflow, Aggregates& out) {
    constexpr bool floats = std::is_same_v<T, double>;
    constexpr bool booleans = std::is_same_v<T, bool>;
    const std::size_t groups = bounds.size() - 1;
    auto first = [&](std::size_t g) { return static_cast<std::size_t>(bounds[g]); };
    auto size_of = [&](std::size_t g) { return static_cast<std::size_t>(bounds[g + 1] - bounds[g]); };

    if constexpr (floats) {
        // Which not-a-number a reduction passes on is the library's own affair.
        for (const double cell : gathered) {
            if (std::isnan(cell)) return Aggregated::declined;
        }
    }

    if (aggregation == Aggregation::min || aggregation == Aggregation::max) {
        const bool lowest = aggregation == Aggregation::min;
        if constexpr (booleans) {
            out.flags.resize(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                const Stored* group = gathered.data() + first(g);
                unsigned char any = 0;
                unsigned char all = 1;
                for (std::size_t i = 0; i < size_of(g); ++i) {
                    any |= group[i];
                    all &= group[i];
                }
                out.flags[g] = lowest ? all : any;
            }
            return Aggregated::flags;
        } else {
            std::vector<T>& target = [&]() -> std::vector<T>& {
                if constexpr (floats) {
                    return out.reals;
                } else {
                    return out.integers;
                }
            }();
            target.resize(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                const Stored* group = gathered.data() + first(g);
                const std::size_t n = size_of(g);
                T best = group[0];
                for (std::size_t i = 1; i < n; ++i) best = lowest ? std::min(best, group[i]) : std::max(best, group[i]);
                if constexpr (floats) {
                    if (best == 0.0) {
                        // Zeros of both signs compare equal; which one the library keeps is not specified.
                        bool positive = false;
                        bool negative = false;
                        for (std::size_t i = 0; i < n; ++i) {
                            if (group[i] == 0.0) (std::signbit(group[i]) ? negative : positive) = true;
                        }
                        if (positive && negative) return Aggregated::declined;
                    }
                }
                target[g] = best;
            }
            return floats ? Aggregated::reals : Aggregated::integers;
        }
    }

    if (aggregation == Aggregation::sum || aggregation == Aggregation::prod) {
        const bool total = aggregation == Aggregation::sum;
        if constexpr (floats) {
            out.reals.resize(groups);
            const bool clean = without_conditions(quiet_underflow, [&] {
                for (std::size_t g = 0; g < groups; ++g) {
                    const double* group = gathered.data() + first(g);
                    out.reals[g] = total ? 0.0 + pairwise_sum(group, size_of(g)) : library_product(group, size_of(g));
                }
            });
            return clean ? Aggregated::reals : Aggregated::declined;
        } else if constexpr (booleans) {
            out.integers.resize(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                const Stored* group = gathered.data() + first(g);
                std::int64_t trues = 0;
                for (std::size_t i = 0; i < size_of(g); ++i) trues += group[i];
                const auto n = static_cast<std::int64_t>(size_of(g));
                out.integers[g] = total ? trues : (trues == n ? 1 : 0);
            }
            return Aggregated::integers;
        } else {
            // The library's integer arithmetic wraps around; the exact result
            // is kept where it fits, and taken in floats where it does not.
            out.integers.resize(groups);
            std::vector<unsigned char> outside(groups, 0);
            bool any_outside = false;
            for (std::size_t g = 0; g < groups; ++g) {
                const std::int64_t* group = gathered.data() + first(g);
                const bool fits = total ? zentrim::math::checked_sum(group, size_of(g), out.integers[g])
                                        : zentrim::math::checked_prod(group, size_of(g), out.integers[g]);
                outside[g] = fits ? 0 : 1;
                any_outside = any_outside || !fits;
            }
            if (!any_outside) return Aggregated::integers;
            // One float among the aggregates makes the whole answer floats.
            out.reals.resize(groups);
            std::vector<double> values;
            const bool clean = without_conditions(quiet_underflow, [&] {
                for (std::size_t g = 0; g < groups; ++g) {
                    if (!outside[g]) {
                        out.reals[g] = static_cast<double>(out.integers[g]);
                        continue;
                    }
                    const std::int64_t* group = gathered.data() + first(g);
                    values.assign(group, group + size_of(g));
                    out.reals[g] = total ? 0.0 + pairwise_sum(values.data(), values.size())
                                         : library_product(values.data(), values.size());
                }
            });
            out.integers.clear();
            return clean ? Aggregated::reals : Aggregated::declined;
        }
    }

    // mean, median, std, var: float results. Integer and boolean cells reach
    // the float sums in the library's conversion blocks, float cells whole.
    const std::size_t block = floats ? 0 : cast_block;
    out.reals.resize(groups);
    std::vector<double> values;
    std::vector<double> squares;
    const bool clean = without_conditions(quiet_underflow, [&] {
        for (std::size_t g = 0; g < groups; ++g) {
            Stored* group = gathered.data() + first(g);
            const std::size_t n = size_of(g);
            if (aggregation == Aggregation::median) {
                out.reals[g] = library_median(group, n);
                continue;
            }
            const double* numbers = nullptr;
            if constexpr (floats) {
                numbers = group;
            } else {
                values.assign(group, group + n);
                numbers = values.data();
            }
            const double count = static_cast<double>(n);
            const double mean = library_sum(numbers, n, block) / count;
            if (aggregation == Aggregation::mean) {
                out.reals[g] = mean;
                continue;
            }
            squares.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double deviation = numbers[i] - mean;
                squares[i] = deviation * deviation;
            }
            const double variance = library_sum(squares.data(), n, 0) / count;
            out.reals[g] = aggregation == Aggregation::std ? std::sqrt(variance) : variance;
        }
    });
    return clean ? Aggregated::reals : Aggregated::declined;
}

template Aggregated aggregate_laid_out<double, double>(std::vector<double>&, const std::vector<std::int64_t>&,
                                                       Aggregation, std::size_t, bool, Aggregates&);
template Aggregated aggregate_laid_out<std::int64_t, std::int64_t>(std::vector<std::int64_t>&,
                                                                   const std::vector<std::int64_t>&, Aggregation,
                                                                   std::size_t, bool, Aggregates&);
template Aggregated aggregate_laid_out<bool, unsigned char>(std::vector<unsigned char>&,
                                                            const std::vector<std::int64_t>&, Aggregation, std::size_t,
                                                            bool, Aggregates&);

}  // namespace zentrim::list
