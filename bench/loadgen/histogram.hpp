#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarn::bench {

// Latencies in nanoseconds, kept in log-linear buckets of at most 1/64 relative width, so that
// recording costs a few instructions and percentiles stay within 1.6 % of the true value.
class Histogram {
  public:
    Histogram();

    void record(std::uint64_t ns) {
        ++counts_[index_of(ns)];
        ++total_;
    }
    void merge(const Histogram& other);

    std::uint64_t total() const { return total_; }
    // The least recorded bucket bound that `fraction` (0 to 1) of the values do not exceed: the
    // upper edge of the bucket that holds that rank, so never below the true percentile. 0 when
    // nothing was recorded.
    std::uint64_t percentile(double fraction) const;

    static std::size_t index_of(std::uint64_t ns);
    // Largest value that falls into bucket `index`.
    static std::uint64_t upper_bound_of(std::size_t index);

  private:
    std::vector<std::uint64_t> counts_;
    std::uint64_t total_ = 0;
};

}  // namespace zarn::bench
