/*
 * Counts latencies in buckets whose width grows with the value, and reads percentiles back from
 * the counts. index_of and upper_bound_of are inverse views of one layout and must change together
 * with the constants that size the array.
 */
#include "bench/loadgen/histogram.hpp"

#include <bit>
#include <cmath>

namespace zarn::bench {

namespace {

// 2^sub_bits linear buckets below 2^sub_bits, then 2^(sub_bits-1) per power of two.
constexpr unsigned sub_bits = 7;
// Makes 59 * 64 = 3776 buckets; the largest 64-bit value has shift 57 and lands in 57 * 64 + 127 =
// 3775, the last one.
constexpr std::size_t bucket_count = (64 - sub_bits + 2) << (sub_bits - 1);

}  // namespace

Histogram::Histogram() : counts_(bucket_count, 0) {}

std::size_t Histogram::index_of(std::uint64_t ns) {
    // The | 1 gives zero a top bit, so msb is 0 for it and not an underflowed number.
    const unsigned msb = 63u - static_cast<unsigned>(std::countl_zero(ns | 1));
    if (msb < sub_bits) return static_cast<std::size_t>(ns);
    const unsigned shift = msb - sub_bits + 1;
    // The shifted value keeps its top seven bits, 64 to 127, so the ranges join without gaps. For
    // 1000, msb is 9 and shift 3: 3 * 64 + 125 = 317.
    return (static_cast<std::size_t>(shift) << (sub_bits - 1)) +
           static_cast<std::size_t>(ns >> shift);
}

std::uint64_t Histogram::upper_bound_of(std::size_t index) {
    if (index < (std::size_t{1} << sub_bits)) return index;
    const std::size_t shift = (index >> (sub_bits - 1)) - 1;
    const std::uint64_t mantissa = index - (shift << (sub_bits - 1));
    // Bucket 317 gives shift 3 and mantissa 125, so its edge is 126 * 8 - 1 = 1007. For the last
    // bucket the shift wraps to 0 and the subtraction yields the largest 64-bit value, as
    // intended.
    return ((mantissa + 1) << shift) - 1;
}

void Histogram::merge(const Histogram& other) {
    for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
    total_ += other.total_;
}

std::uint64_t Histogram::percentile(double fraction) const {
    if (total_ == 0) return 0;
    // Ranks count from 1 and round up: half of 5 values is rank 3. The clamps keep fraction 0 at
    // the first value and rounding from passing the last.
    auto rank = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(total_)));
    if (rank < 1) rank = 1;
    if (rank > total_) rank = total_;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen >= rank) return upper_bound_of(i);
    }
    return upper_bound_of(counts_.size() - 1);
}

}  // namespace zarn::bench
