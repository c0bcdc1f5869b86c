/*
 * Durations are counted in whole nanoseconds through per-thread cells, and summed cells are turned
 * back into a Prometheus histogram in seconds.
 */
#include "metrics/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarn::metrics {

DurationHistogram::DurationHistogram(std::vector<double> bounds_seconds, std::size_t first_cell)
    : bounds_(std::move(bounds_seconds)), first_(first_cell) {
    bounds_ns_.reserve(bounds_.size());
    // Rounded, not truncated, as a product such as bound * 1e9 may fall just under the whole
    // number. The bounds must ascend for observe()'s binary search.
    for (double bound : bounds_) bounds_ns_.push_back(std::llround(bound * 1e9));
}

void DurationHistogram::observe(PerThreadCells& cells,
                                std::chrono::nanoseconds duration) const noexcept {
    // A negative duration counts as zero; cast to unsigned it would wrap and spoil the sum.
    const std::int64_t ns = std::max<std::int64_t>(duration.count(), 0);
    // A bucket holds what is at most its bound.
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(bounds_ns_.begin(), bounds_ns_.end(), ns) - bounds_ns_.begin());
    auto adder = cells.adder();
    adder.add(first_ + bucket);
    // With two bounds, buckets use offsets 0 to 2 and the sum offset 3.
    adder.add(first_ + bounds_.size() + 1, static_cast<std::uint64_t>(ns));
}

prometheus::ClientMetric::Histogram DurationHistogram::collect(
    const std::vector<std::uint64_t>& sums) const {
    prometheus::ClientMetric::Histogram histogram;
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b <= bounds_.size(); ++b) {
        // Cells 2, 3, 1 come out as 2, 5, 6, the last being +Inf.
        cumulative += sums[first_ + b];
        histogram.bucket.push_back({cumulative, b < bounds_.size()
                                                    ? bounds_[b]
                                                    : std::numeric_limits<double>::infinity()});
    }
    histogram.sample_count = cumulative;
    histogram.sample_sum = static_cast<double>(sums[first_ + bounds_.size() + 1]) / 1e9;
    return histogram;
}

}  // namespace zarn::metrics
