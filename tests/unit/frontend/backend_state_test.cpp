#include "frontend/backend_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend_reports.hpp"

namespace zarn::frontend {
namespace {

using zarn::testing::BackendChange;
using zarn::testing::BackendReports;

// Outcomes as letters: 'a' answered, any other letter a failure with that letter as its text.
void play(BackendState& state, std::string_view outcomes) {
    for (char c : outcomes) {
        if (c == 'a') {
            state.answered();
        } else {
            state.failed(std::string(1, c));
        }
    }
}

TEST(BackendState, TellsEachChangeOnceWithTheFirstFailuresText) {
    const BackendChange down_x{false, "x"}, down_y{false, "y"}, up{true, ""};
    const struct {
        const char* outcomes;
        std::vector<BackendChange> told;
    } cases[] = {
        {"", {}},
        {"aaaa", {}},
        {"x", {down_x}},
        {"xyyy", {down_x}},
        {"xa", {down_x, up}},
        {"xaaay", {down_x, up, down_y}},
        {"aaxxxaaayxa", {down_x, up, down_y, up}},
        {"xayaxa", {down_x, up, down_y, up, down_x, up}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcomes);
        BackendReports reports;
        BackendState state(reports.report());
        play(state, c.outcomes);
        EXPECT_EQ(reports.changes(), c.told);
    }
}

TEST(BackendState, AReportThatThrowsNeitherFailsTheCallNorStopsLaterChanges) {
    int calls = 0;
    BackendState state([&](bool, std::string_view) {
        ++calls;
        throw std::runtime_error("log gone");
    });
    EXPECT_NO_THROW(play(state, "xxaay"));
    EXPECT_EQ(calls, 3);
}

// Threads that all end their calls at once, each with its own run of outcomes.
std::vector<BackendChange> race(const std::vector<std::string>& runs, int rounds) {
    BackendReports reports;
    BackendState state(reports.report());
    // A spin rather than a barrier: the threads set off within nanoseconds of each other.
    std::atomic<std::size_t> waiting{runs.size()};
    std::vector<std::thread> threads;
    for (const auto& run : runs) {
        threads.emplace_back([&, run] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0) {
            }
            for (int i = 0; i < rounds; ++i) play(state, run);
        });
    }
    for (auto& t : threads) t.join();
    return reports.changes();
}

TEST(BackendState, ConcurrentFailuresTellOneChange) {
    const std::vector<std::string> failing(8, "x");
    for (int attempt = 0; attempt < 50; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(race(failing, 1), (std::vector<BackendChange>{{false, "x"}}));
    }
}

TEST(BackendState, ConcurrentChangesAreToldInTheirOrder) {
    std::vector<std::string> mixed;
    for (int i = 0; i < 8; ++i) mixed.push_back(i % 2 ? "axay" : "xaaa");
    const auto told = race(mixed, 2000);
    ASSERT_FALSE(told.empty());
    // Down first, then up and down by turns: never two of a kind in a row.
    std::size_t in_turn = 0;
    while (in_turn < told.size() && told[in_turn].up == (in_turn % 2 == 1)) ++in_turn;
    EXPECT_EQ(in_turn, told.size()) << "of " << told.size() << " changes";
}

}  // namespace
}  // namespace zarn::frontend
