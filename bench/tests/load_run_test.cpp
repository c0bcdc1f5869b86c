/*
 * Runs the load generator against scripted in-process servers and compares its report with what
 * those servers were told to do. Most tests fix the number of requests, so that successes, errors
 * and error kinds can be checked exactly; the timed run can only be checked by bounds. Each server
 * is created before its plan, which takes the socket path from it, and lives until the report has
 * been checked. The request and the expected reply text are shared by the tests.
 */
#include "bench/loadgen/load_run.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bench/loadgen/request_text.hpp"
#include "bench/tests/fake_server.hpp"

namespace zarn::bench {
namespace {

using testing::FakeServer;
using testing::in_pieces;
using testing::ok_response;
using testing::Step;

constexpr std::string_view reply_body = R"({"jsonrpc":"2.0","id":1,"result":{"status":"ok"}})";
// The quotes and the value are part of the match, so a reply with "status":"bad" does not pass.
constexpr std::string_view expected = R"("status":"ok")";

// Also used to work out the expected bytes_sent, so the plan and the check cannot drift apart.
std::string rpc_request() {
    return build_request("POST", "/rpc", {},
                         R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})");
}

// A counted run: exactly `requests` requests over `connections` connections, one thread. The
// duration only bounds a run against a server that stops answering.
LoadReport counted_run(const FakeServer& server, std::uint64_t requests, unsigned connections,
                       unsigned threads = 1) {
    LoadPlan plan;
    plan.target = Target{server.path(), rpc_request(), std::string(expected)};
    plan.connections = connections;
    plan.threads = threads;
    plan.max_requests = requests;
    plan.duration_seconds = 30;
    return run_load(plan);
}

std::string chunked(std::string_view body) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunks of up to 7 bytes, each with a hexadecimal size and an extension the parser has to
    // skip. The 49-byte reply_body becomes seven chunks headed "7;n=1", followed by the zero chunk
    // that ends the body.
    for (std::size_t i = 0; i < body.size(); i += 7) {
        auto part = body.substr(i, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        out += std::string(size) + ";n=1\r\n" + std::string(part) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Each server answers every request the same way; the counts must match what it did exactly.
TEST(LoadRun, CountsOnlyCompleteGoodAnswers) {
    // The responders below capture this by reference, so it must outlive every server in the loop.
    const std::string good = ok_response(reply_body);
    struct Case {
        const char* name;
        testing::Responder responder;
        std::uint64_t ok;
        std::uint64_t errors;
        const char* error_kind;  // the one kind reported, if any
    } cases[] = {
        {"whole answers", [&](std::size_t) { return std::vector<Step>{{good}}; }, 60, 0, nullptr},
        {"answers split into small pieces arriving apart",
         [&](std::size_t) { return in_pieces(good, 5, 200); }, 60, 0, nullptr},
        {"head and body in separate writes",
         [&](std::size_t) {
             // The cut falls just after the blank line, so the client holds a complete head and no
             // body for at least 500 microseconds.
             auto cut = good.find("\r\n\r\n") + 4;
             return std::vector<Step>{{good.substr(0, cut)}, {good.substr(cut), 500}};
         },
         60, 0, nullptr},
        {"chunked answers, chunks arriving apart",
         [&](std::size_t) { return in_pieces(chunked(reply_body), 9, 100); }, 60, 0, nullptr},
        {"connection closed after every answer",
         [&](std::size_t) {
             // The header announces the close and the step carries it out. The client has to
             // reconnect for each further request, and none of that may count as an error.
             return std::vector<Step>{{ok_response(reply_body, "connection: close\r\n"), 0, true}};
         },
         60, 0, nullptr},
        {"status 500",
         [&](std::size_t) {
             // The response is well formed and the connection stays open; the status alone makes
             // it an error.
             return std::vector<Step>{
                 {"HTTP/1.1 500 Internal Server Error\r\n"
                  "content-length: 0\r\n\r\n"}};
         },
         0, 60, "status 500"},
        {"200 without the expected text",
         [&](std::size_t) { return std::vector<Step>{{ok_response(R"({"status":"bad"})")}}; }, 0,
         60, "body without the expected text"},
        {"truncated body, then close",
         [&](std::size_t) {
             // The declared content-length is three bytes more than what is sent, so the close
             // arrives while the body is still incomplete.
             return std::vector<Step>{{good.substr(0, good.size() - 3), 0, true}};
         },
         0, 60, "connection closed in the middle of a response"},
        {"close without an answer",
         [&](std::size_t) {
             // An empty step writes nothing, so the client sees the stream end before the first
             // byte of a response. That is reported as a different kind from a response cut short.
             return std::vector<Step>{{"", 0, true}};
         },
         0, 60, "connection closed without a response"},
        {"a second answer nobody asked for",
         [&](std::size_t) { return std::vector<Step>{{good + good}}; }, 0, 60,
         "bytes after the response"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.responder);
        // A fresh server for each case starts its request count at zero; 60 requests are shared
        // among 4 connections.
        LoadReport r = counted_run(server, 60, 4);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.errors, c.errors);
        // Holds for the failing cases too: a failed request is counted once and not sent again.
        EXPECT_EQ(server.requests(), 60u);
        // Only good answers enter the latency histogram, so errors cannot distort the percentiles.
        EXPECT_EQ(r.latency.total(), r.ok);
        if (c.error_kind) {
            // Must stop the test on a mismatch, because the next line dereferences begin().
            ASSERT_EQ(r.error_kinds.size(), 1u);
            EXPECT_EQ(r.error_kinds.begin()->first, c.error_kind);
        } else {
            EXPECT_TRUE(r.error_kinds.empty());
        }
    }
}

TEST(LoadRun, MixedAnswersAreCountedOneByOne) {
    const std::string good = ok_response(reply_body);
    // Every third request (0, 3, ..., 57: 20 of 60) fails, on whichever connection it arrives.
    FakeServer server([&](std::size_t i) {
        if (i % 3 == 0) return std::vector<Step>{{"HTTP/1.1 503 X\r\ncontent-length: 0\r\n\r\n"}};
        return std::vector<Step>{{good}};
    });
    // The server numbers requests across all connections, so the totals stay the same however the
    // three threads interleave.
    LoadReport r = counted_run(server, 60, 3, 3);
    EXPECT_EQ(r.ok, 40u);
    EXPECT_EQ(r.errors, 20u);
    EXPECT_EQ(r.error_kinds["status 503"], 20u);
}

TEST(LoadRun, ByteCountsAreThoseOfTheCountedExchanges) {
    const std::string good = ok_response(reply_body);
    FakeServer server([&](std::size_t) { return std::vector<Step>{{good}}; });
    LoadReport r = counted_run(server, 10, 2);
    // The byte totals below assume ten good exchanges, so anything else ends the test here.
    ASSERT_EQ(r.ok, 10u);
    // Received bytes include the head as well as the body.
    EXPECT_EQ(r.bytes_received, 10 * good.size());
    EXPECT_EQ(r.bytes_sent, 10 * rpc_request().size());
}

// A server that answers on seeing the head and reads the large body afterwards: every answer is
// good, and the connection stays in step for the next request.
TEST(LoadRun, AnswersBeforeTheBodyIsReadCountOnceTheRequestIsOut) {
    const std::string good = ok_response(reply_body);
    FakeServer server([&](std::size_t) { return std::vector<Step>{{good}}; }, true);
    LoadPlan plan;
    plan.target =
        Target{server.path(), build_request("POST", "/rpc", {}, std::string(1 << 20, 'x')),
               std::string(expected)};
    plan.connections = 2;
    plan.max_requests = 8;
    plan.duration_seconds = 30;
    LoadReport r = run_load(plan);
    EXPECT_EQ(r.ok, 8u);
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(server.requests(), 8u);
}

TEST(LoadRun, ReportsEveryConnectionThatCannotBeOpened) {
    LoadPlan plan;
    // The directory does not exist, so every connect fails at once.
    plan.target = Target{"/nonexistent/zarn-bench.sock", rpc_request(), std::string(expected)};
    plan.connections = 5;
    plan.max_requests = 10;
    LoadReport r = run_load(plan);
    EXPECT_EQ(r.ok, 0u);
    // Errors are counted per connection here, not per request: 5 connections give 5 errors
    // although 10 requests were planned.
    EXPECT_EQ(r.errors, 5u);
    // rfind() from position 0 tests for a prefix; the system's error text after it is left open.
    EXPECT_EQ(r.error_kinds.begin()->first.rfind("connect: ", 0), 0u);
}

// A server that stops answering: the run ends at its bound and the requests left unanswered are
// errors, not silently missing.
TEST(LoadRun, UnansweredRequestsAtTheEndOfACountedRunAreErrors) {
    const std::string good = ok_response(reply_body);
    FakeServer server([&](std::size_t i) {
        if (i < 4) return std::vector<Step>{{good}};
        // Promises 100 bytes of body and sends none while the connection stays open, so the client
        // can neither finish the response nor see it fail.
        return std::vector<Step>{{"HTTP/1.1 200 OK\r\ncontent-length: 100\r\n\r\n"}};
    });
    LoadPlan plan;
    plan.target = Target{server.path(), rpc_request(), std::string(expected)};
    plan.connections = 2;
    plan.max_requests = 10;
    // The stalled connections never finish, so this bound is what ends the run.
    plan.duration_seconds = 2;
    LoadReport r = run_load(plan);
    EXPECT_EQ(r.ok, 4u);
    // Each of the two connections is stuck on one request. With the 4 good answers that makes 6 of
    // the 10; the 4 that were never sent are not errors.
    EXPECT_EQ(r.errors, 2u);
    EXPECT_EQ(r.error_kinds["no answer before the end of the run"], 2u);
}

// A timed run counts only what completes inside the window, never more than was answered.
TEST(LoadRun, TimedRunCountsWithinTheWindow) {
    const std::string good = ok_response(reply_body);
    FakeServer server([&](std::size_t) { return std::vector<Step>{{good}}; });
    LoadPlan plan;
    plan.target = Target{server.path(), rpc_request(), std::string(expected)};
    plan.connections = 4;
    plan.threads = 2;
    // The server answers during the warm-up as well, which is why its own count must end up above
    // r.ok.
    plan.warmup_seconds = 0.1;
    plan.duration_seconds = 0.2;
    // The test watches its own process, which is certain to exist for the whole run, so one
    // sampled usage entry with nonzero memory can be demanded.
    plan.watch = {::getpid()};
    LoadReport r = run_load(plan);
    EXPECT_EQ(r.errors, 0u);
    // How many answers fit in the window depends on the machine, so only a lower bound is checked.
    EXPECT_GT(r.ok, 0u);
    EXPECT_LT(r.ok, server.requests());  // the warm-up's answers are not counted
    EXPECT_EQ(r.latency.total(), r.ok);
    ASSERT_EQ(r.usage.size(), 1u);
    EXPECT_TRUE(r.usage[0].sampled);
    EXPECT_GT(r.usage[0].rss_kib, 0u);
}

}  // namespace
}  // namespace zarn::bench
