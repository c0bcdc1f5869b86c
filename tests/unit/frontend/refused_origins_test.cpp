/*
 * Tests that refused origins are told to a report once each and only up to a limit, so that
 * repeated requests cannot flood it. Refusals go into RefusedOrigins::refused, which decides by
 * the Origin alone whether to call the report; RefusalReports records what came through. The last
 * test does so from several threads at once.
 */
#include "frontend/refused_origins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "refusal_reports.hpp"

namespace zarn::frontend {
namespace {

using zarn::testing::RefusalReports;
using zarn::testing::ToldRefusal;

OriginHeaders from(std::optional<std::string_view> origin, std::string_view host = "ui.example") {
    return {origin, std::nullopt, host, std::nullopt};
}

// A second refusal of an origin is dropped even with another Host. A missing Origin and an empty
// one count as two different origins, so seven refusals give four reports.
TEST(RefusedOrigins, TellsTheFirstRefusalOfEachOrigin) {
    RefusalReports reports;
    RefusedOrigins refused(reports.report());
    refused.refused(from("http://a.example"));
    refused.refused(from("http://a.example", "other.example"));
    refused.refused(from("http://b.example"));
    refused.refused(from(std::nullopt));
    refused.refused(from(std::nullopt, "other.example"));
    refused.refused(from(""));
    refused.refused(from("http://b.example"));
    const std::vector<ToldRefusal> told = {
        {"http://a.example", "ui.example", std::nullopt, false},
        {"http://b.example", "ui.example", std::nullopt, false},
        {std::nullopt, "ui.example", std::nullopt, false},
        {"", "ui.example", std::nullopt, false},
    };
    EXPECT_EQ(reports.told(), told);
}

TEST(RefusedOrigins, StopsTellingAfterTheLimitAndSaysWhichOriginIsTheLast) {
    RefusalReports reports;
    RefusedOrigins refused(reports.report());
    // Runs one past the limit on purpose: with a limit of 3 it would refuse origins 0 to 3, tell 0
    // to 2 and mark 2 as the last.
    for (std::size_t i = 0; i <= RefusedOrigins::limit; ++i) {
        refused.refused(from("http://" + std::to_string(i) + ".example"));
    }
    refused.refused(from("http://0.example"));
    const auto told = reports.told();
    ASSERT_EQ(told.size(), RefusedOrigins::limit);
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].origin, "http://" + std::to_string(i) + ".example");
        EXPECT_EQ(told[i].last, i + 1 == RefusedOrigins::limit);
    }
}

TEST(RefusedOrigins, OriginsAlikeInTheirFirstKeyBytesCountAsOne) {
    RefusalReports reports;
    RefusedOrigins refused(reports.report());
    const std::string common = "http://" + std::string(RefusedOrigins::key_bytes, 'a');
    refused.refused(from(common + "1"));
    refused.refused(from(common + "2"));
    ASSERT_EQ(reports.told().size(), 1u);
    EXPECT_EQ(reports.told()[0].origin, common + "1");
}

TEST(RefusedOrigins, AReportThatThrowsIsDropped) {
    int calls = 0;
    RefusedOrigins refused([&](const OriginHeaders&, bool) {
        ++calls;
        throw std::runtime_error("log gone");
    });
    EXPECT_NO_THROW(refused.refused(from("http://a.example")));
    EXPECT_NO_THROW(refused.refused(from("http://b.example")));
    EXPECT_NO_THROW(refused.refused(from("http://a.example")));
    // The repeat of a.example makes no third call: an origin counts as told even when its report
    // threw.
    EXPECT_EQ(calls, 2);
}

TEST(RefusedOrigins, ThreadsRefusingTheSameOriginsAtOnceTellEachOnce) {
    RefusalReports reports;
    RefusedOrigins refused(reports.report());
    const std::vector<std::string> origins = {"http://a.example", "http://b.example",
                                              "http://c.example"};
    constexpr int thread_count = 8;
    std::atomic<int> waiting{thread_count};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            // Each thread counts itself in and then spins until all eight have, so that they start
            // refusing together and race for the first report.
            waiting.fetch_sub(1);
            while (waiting.load() != 0) {
            }
            for (int round = 0; round < 200; ++round) {
                for (const auto& origin : origins) refused.refused(from(origin));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::string> told;
    // Each refusal above carries an Origin, so the optional has a value here.
    for (const auto& refusal : reports.told()) told.push_back(*refusal.origin);
    // Which thread tells first is open, so the order is too; `origins` is already sorted. Of 8 x
    // 200 x 3 = 4800 refusals, three may be told.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, origins);
}

}  // namespace
}  // namespace zarn::frontend
