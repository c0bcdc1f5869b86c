/*
 * Checks the histogram from three sides: the mapping between values and buckets, the percentiles
 * of a known distribution, and the merging of two histograms into one.
 */
#include "bench/loadgen/histogram.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zarn::bench {
namespace {

// Every value lands in a bucket whose upper edge is at most 1/64 above it, and bucket edges
// map back to their own bucket, over the whole range of 64-bit values.
TEST(Histogram, BucketsAreNarrowAndConsistent) {
    // Small values, both sides of powers of two, and the 64-bit maximum, where edge arithmetic
    // could overflow.
    std::uint64_t values[] = {0,
                              1,
                              63,
                              64,
                              127,
                              128,
                              129,
                              255,
                              256,
                              1000,
                              65'535,
                              1'000'000,
                              123'456'789,
                              std::uint64_t{1} << 40,
                              std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t v : values) {
        SCOPED_TRACE(std::to_string(v));
        const std::size_t i = Histogram::index_of(v);
        const std::uint64_t upper = Histogram::upper_bound_of(i);
        EXPECT_GE(upper, v);
        // For 1000 the allowance is 16.625, so the upper edge may be at most 1016.
        EXPECT_LE(static_cast<double>(upper - v), static_cast<double>(v) / 64.0 + 1.0);
        EXPECT_EQ(Histogram::index_of(upper), i);
        if (i > 0) {
            // One past the previous bucket's edge must fall in this bucket, so there are no gaps
            // or overlaps.
            EXPECT_EQ(Histogram::index_of(Histogram::upper_bound_of(i - 1) + 1), i);
        }
    }
}

TEST(Histogram, PercentilesOfAKnownSpread) {
    Histogram h;
    // One value per microsecond step, in nanoseconds, so the exact median is the 500th value,
    // 500'000.
    for (std::uint64_t us = 1; us <= 1000; ++us) h.record(us * 1000);
    struct {
        double fraction;
        std::uint64_t exact;
    } cases[] = {{0.5, 500'000}, {0.99, 990'000}, {0.999, 999'000}, {1.0, 1'000'000}};
    for (auto c : cases) {
        SCOPED_TRACE(c.fraction);
        const std::uint64_t p = h.percentile(c.fraction);
        // A percentile may be rounded up within its bucket but never down: the median may read up
        // to 507'812.
        EXPECT_GE(p, c.exact);
        EXPECT_LE(static_cast<double>(p), static_cast<double>(c.exact) * (1 + 1.0 / 64));
    }
}

TEST(Histogram, MergedEqualsRecordedTogether) {
    Histogram a, b, both;
    // A step of 7 alternates even and odd, so both halves get values across the whole range.
    for (std::uint64_t v = 0; v < 5000; v += 7) {
        (v % 2 ? a : b).record(v * 13);
        both.record(v * 13);
    }
    a.merge(b);
    EXPECT_EQ(a.total(), both.total());
    for (double f : {0.1, 0.5, 0.9, 0.999}) EXPECT_EQ(a.percentile(f), both.percentile(f));
    // An empty histogram answers 0 instead of failing.
    EXPECT_EQ(Histogram().percentile(0.5), 0u);
}

}  // namespace
}  // namespace zarn::bench
