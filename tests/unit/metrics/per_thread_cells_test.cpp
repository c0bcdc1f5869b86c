#include "metrics/per_thread_cells.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "metrics/histogram.hpp"

namespace zarn::metrics {
namespace {

// Many threads at once, with rows of their own, more of them than rows (the rest share one), or
// all in the shared row, each adding many times: the sums are exact, and a gauge's ups and downs
// on different threads cancel out.
TEST(PerThreadCells, SumsEveryThreadsAddsExactly) {
    struct Case {
        unsigned threads;
        std::size_t rows;
    } cases[] = {{1, PerThreadCells::max_rows}, {8, PerThreadCells::max_rows}, {8, 3}, {8, 0}};
    for (const auto [threads, rows] : cases) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, " << rows << " rows");
        PerThreadCells cells(3, rows);
        constexpr unsigned adds = 100000;
        std::barrier together(threads);
        std::vector<std::thread> running;
        for (unsigned t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                together.arrive_and_wait();  // every thread alive at once
                for (unsigned i = 0; i < adds; ++i) {
                    cells.add(0);
                    cells.add(1, t);
                    cells.add_signed(2, t % 2 == 0 ? 1 : -1);
                }
            });
        }
        for (auto& thread : running) thread.join();
        EXPECT_EQ(cells.sum(0), std::uint64_t{threads} * adds);
        EXPECT_EQ(cells.sum(1), std::uint64_t{threads} * (threads - 1) / 2 * adds);
        EXPECT_EQ(cells.signed_sum(2), threads % 2 == 0 ? 0 : std::int64_t{adds});
        EXPECT_EQ(cells.sums(),
                  (std::vector<std::uint64_t>{cells.sum(0), cells.sum(1), cells.sum(2)}));
    }
}

// A thread that ends leaves its counts; the next thread takes over its row and adds to them.
TEST(PerThreadCells, KeepsTheCountsOfThreadsThatEnded) {
    PerThreadCells cells(1);
    for (int round = 0; round < 5; ++round) {
        std::thread([&] { cells.add(0, 10); }).join();
    }
    EXPECT_EQ(cells.sum(0), 50u);
}

// Each observation lands in the first bucket whose bound it does not exceed, beyond the last in
// "+Inf"; the buckets are cumulative, the count is the last one, the sum is in seconds.
TEST(DurationHistogram, BucketsAreCumulativeAndBoundsInclusive) {
    using namespace std::chrono_literals;
    const DurationHistogram histogram({0.001, 0.01}, 1);
    PerThreadCells cells(1 + histogram.cells());
    for (auto d : {0ns, std::chrono::nanoseconds(1ms), std::chrono::nanoseconds(1ms) + 1ns,
                   std::chrono::nanoseconds(10ms), std::chrono::nanoseconds(11s)})
        histogram.observe(cells, d);
    cells.add(0, 7);  // a cell before the histogram's is not its
    const auto collected = histogram.collect(cells.sums());
    ASSERT_EQ(collected.bucket.size(), 3u);
    EXPECT_EQ(collected.bucket[0].cumulative_count, 2u);
    EXPECT_EQ(collected.bucket[1].cumulative_count, 4u);
    EXPECT_EQ(collected.bucket[2].cumulative_count, 5u);
    EXPECT_TRUE(std::isinf(collected.bucket[2].upper_bound));
    EXPECT_EQ(collected.sample_count, 5u);
    EXPECT_NEAR(collected.sample_sum, 0.001 + 0.001 + 1e-9 + 0.01 + 11, 1e-9);
}

}  // namespace
}  // namespace zarn::metrics
