// What one increment of a counter and one observation of a histogram cost on a worker's path,
// with 1, 4 and 15 threads at once: prometheus-cpp's own (a Counter is an atomic double updated
// by compare-and-swap, a Histogram takes a mutex) against PerThreadCells (each thread writes its
// own cache line; a scrape sums them). Run by hand, on an otherwise quiet machine:
//
//   ninja -C build/release metrics_bench && build/release/metrics_bench
//
// Prints, per kind and thread count, the nanoseconds one thread takes per increment.
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "metrics/histogram.hpp"
#include "metrics/per_thread_cells.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `work(thread, n)` on `threads` threads started together; ns per iteration of one thread.
double time_per_op(unsigned threads, long n, const std::function<void(unsigned, long)>& work) {
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    std::vector<double> ns(threads);
    for (unsigned t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            work(t, 1000);  // warm: a thread's row is made at its first add
            ready.fetch_add(1);
            while (!go.load()) {
            }
            const auto start = Clock::now();
            work(t, n);
            ns[t] = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                    static_cast<double>(n);
        });
    }
    while (ready.load() != threads) {
    }
    go.store(true);
    for (auto& thread : running) thread.join();
    double sum = 0;
    for (double v : ns) sum += v;
    return sum / threads;
}

const std::vector<double> bounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                    0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};

}  // namespace

int main() {
    constexpr long n = 5'000'000;
    prometheus::Registry registry;
    auto& counters = prometheus::BuildCounter().Name("c_total").Help("c").Register(registry);
    prometheus::Counter& counter = counters.Add({});
    auto& histograms = prometheus::BuildHistogram().Name("h").Help("h").Register(registry);
    prometheus::Histogram& histogram =
        histograms.Add({}, prometheus::Histogram::BucketBoundaries{bounds.begin(), bounds.end()});
    const zarn::metrics::DurationHistogram cells_histogram(bounds, 1);
    zarn::metrics::PerThreadCells cells(1 + cells_histogram.cells());
    // A spread of durations like a proxied call's: 50 us to 3 ms.
    auto duration_of = [](long i) { return std::chrono::nanoseconds(50'000 + (i % 64) * 45'000); };

    std::printf("%-34s %10s %10s %10s\n", "ns per increment, per thread", "1", "4", "15");
    struct Kind {
        const char* name;
        std::function<void(unsigned, long)> work;
    };
    const std::vector<Kind> kinds = {
        {"prometheus-cpp Counter::Increment",
         [&](unsigned, long k) {
             for (long i = 0; i < k; ++i) counter.Increment();
         }},
        {"PerThreadCells::add",
         [&](unsigned, long k) {
             for (long i = 0; i < k; ++i) cells.add(0);
         }},
        {"prometheus-cpp Histogram::Observe",
         [&](unsigned, long k) {
             for (long i = 0; i < k; ++i)
                 histogram.Observe(std::chrono::duration<double>(duration_of(i)).count());
         }},
        {"DurationHistogram::observe",
         [&](unsigned, long k) {
             for (long i = 0; i < k; ++i) cells_histogram.observe(cells, duration_of(i));
         }},
    };
    for (const Kind& kind : kinds) {
        std::printf("%-34s", kind.name);
        for (unsigned threads : {1u, 4u, 15u})
            std::printf(" %10.2f", time_per_op(threads, n / threads, kind.work));
        std::printf("\n");
    }
    // Read once, so that the increments are not optimised away.
    std::printf("(sums: %.0f %llu)\n", counter.Value(),
                static_cast<unsigned long long>(cells.sum(0)));
}
