#pragma once

#include <prometheus/client_metric.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "metrics/per_thread_cells.hpp"

namespace zarn::metrics {

// A histogram of durations kept in cells of a PerThreadCells, from `first_cell` on: one cell per
// bucket, "+Inf" last, each counting the observations of that bucket alone, then one for the sum
// in nanoseconds. The scrape makes the buckets cumulative and takes the count from them, so the
// buckets it shows always add up, whatever it runs beside.
class DurationHistogram {
  public:
    DurationHistogram(std::vector<double> bounds_seconds, std::size_t first_cell);

    // The cells it takes.
    std::size_t cells() const { return bounds_.size() + 2; }

    void observe(PerThreadCells& cells, std::chrono::nanoseconds duration) const noexcept;

    // The histogram as the sums of the cells show it.
    prometheus::ClientMetric::Histogram collect(const std::vector<std::uint64_t>& sums) const;

  private:
    std::vector<double> bounds_;
    std::vector<std::int64_t> bounds_ns_;
    std::size_t first_;
};

}  // namespace zarn::metrics
