// Every exchange again and again with its Nth read or write failed (Beast's fail_count; reads and
// writes count together), for N = 1, 2, ... until a run gets through without a failure. Reads and
// writes are also cut small, so that the failure lands inside a head, a body and an answer too.
// Whatever step breaks, the connection loop must end without throwing, start nothing after the
// failed operation, route no request it has not read whole, and have sent the client a prefix
// of what a clean run sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/fail_count.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "http/serve_stream.hpp"
#include "recording_routes.hpp"

namespace zarn::http {
namespace {

constexpr std::string_view date_field = "\r\ndate: ";
constexpr std::size_t date_length = 29;

// The date of every answer blotted out, also where the output ends inside one.
std::string without_dates(std::string out) {
    for (auto at = out.find(date_field); at != std::string::npos;
         at = out.find(date_field, at + 1)) {
        const std::size_t from = at + date_field.size();
        const std::size_t to = std::min(out.size(), from + date_length);
        if (from < to) std::fill(out.begin() + from, out.begin() + to, '#');
    }
    return out;
}

struct Split {
    std::string_view name;
    std::size_t read;   // at most this many bytes per read
    std::size_t write;  // and per write
};

struct Outcome {
    bool finished = false;
    std::exception_ptr escaped;
    std::size_t operations = 0;  // reads and writes the server started, the failed one too
    std::vector<std::string> calls;
    std::string written;  // dates blotted out
};

// One exchange whose `fail_at`th operation (counted from 1) fails, if there are that many, and
// every one after it: the stream is broken from then on. (fail_count(0) would fail the first
// operation, as fail_count(1) does.)
Outcome run(const std::string& input, const Split& split, std::size_t fail_at) {
    boost::asio::io_context context;
    boost::beast::test::fail_count failures(fail_at);
    boost::beast::test::stream server(context, failures);
    boost::beast::test::stream client(context);
    server.connect(client);
    server.read_size(split.read);
    server.write_size(split.write);
    server.append(input);
    client.close();
    testing::RecordingRoutes routes("ok");
    Outcome result;
    boost::asio::co_spawn(context, serve_stream(server, routes), [&](std::exception_ptr e) {
        result.finished = true;
        result.escaped = e;
    });
    // Handler by handler and never blocking, so that a loop that does not end or a wait for
    // something that never comes fails the run instead of hanging the test.
    for (std::size_t handlers = 0; handlers < 100'000 && context.poll_one() != 0; ++handlers) {
    }
    result.operations = server.nread() + server.nwrite();
    result.calls = routes.calls;
    result.written = without_dates(std::string(client.str()));
    return result;
}

bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(HttpFailMatrix, EveryStepFails) {
    const std::string date = "date: " + std::string(date_length, '#') + "\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n" + date + "\r\nok";
    const std::string get_a = "GET /a HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string get_b = "GET /b HTTP/1.1\r\nhost: x\r\n\r\n";
    const struct {
        std::string_view name;
        std::string input;
        std::vector<std::string> calls;  // of a clean run
        std::string output;              // of a clean run
    } cases[] = {
        {"one GET", get_a, {"GET /a"}, ok},
        {"two pipelined GETs", get_a + get_b, {"GET /a", "GET /b"}, ok + ok},
        {"body by content-length",
         "POST /body HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello",
         {"POST /body [hello]"},
         ok},
        {"chunked body",
         "POST /body HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n"
         "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n",
         {"POST /body [hello]"},
         ok},
        {"body after 100-continue",
         "POST /body HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: 5\r\n\r\nhello",
         {"POST /body [hello]"},
         "HTTP/1.1 100 Continue\r\n\r\n" + ok},
        {"dropped body, then a GET",
         "POST /a HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nhello" + get_b,
         {"POST /a", "GET /b"},
         ok + ok},
        {"malformed request line",
         "BAD\r\n\r\n" + get_a,
         {},
         "HTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n" + date + "connection: close\r\n\r\n"},
    };
    const Split splits[] = {{"whole", 1 << 20, 1 << 20}, {"small", 3, 5}};
    constexpr std::size_t most_steps = 10'000;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t whole_steps = 0;
        for (const Split& split : splits) {
            SCOPED_TRACE(std::string("reads and writes ") + std::string(split.name));
            std::size_t fail_at = 1;
            for (; fail_at < most_steps; ++fail_at) {
                SCOPED_TRACE("operation " + std::to_string(fail_at) + " fails");
                const Outcome r = run(c.input, split, fail_at);
                ASSERT_TRUE(r.finished) << "serve_stream did not end";
                ASSERT_FALSE(r.escaped) << "an exception escaped serve_stream";
                if (r.operations < fail_at) {
                    // Nothing failed: the clean run.
                    EXPECT_EQ(r.calls, c.calls);
                    EXPECT_EQ(r.written, c.output);
                    break;
                }
                EXPECT_EQ(r.operations, fail_at) << "went on after the failed operation";
                // A body whose read fails is not handed on at all, not even marked failed: the
                // connection is dropped.
                EXPECT_TRUE(is_prefix(r.calls, c.calls))
                    << "routed a request it had not read whole, or twice; last call: "
                    << (r.calls.empty() ? "none" : r.calls.back());
                EXPECT_TRUE(c.output.starts_with(r.written)) << "sent:\n" << r.written;
            }
            ASSERT_LT(fail_at, most_steps) << "no run got through without a failure";
            const std::size_t steps = fail_at - 1;
            // At least the first read and the answer's write failed once.
            EXPECT_GE(steps, 2u);
            // Cut small, the exchange takes more operations, so failures fell inside parts too.
            if (split.name == "whole")
                whole_steps = steps;
            else
                EXPECT_GT(steps, whole_steps);
        }
    }
}

}  // namespace
}  // namespace zarn::http
