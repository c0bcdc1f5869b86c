// The route table: lookup by method and exact path, the 405 of a known path, the fallback, the
// body limits, the decoration; and that the first step runs once per request, on the table alone
// and through a served connection, however the request arrives.
#include "http/routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "http/served_socket.hpp"

namespace zarn::http {
namespace {

using boost::beast::http::verb;

// Sets the body alone, so the status stays at the default of HttpResponse, which the cases below
// expect to be 200.
HttpResponse answer(std::string body) {
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

// Takes the request by reference, so the request has to live until the coroutine ends. Putting the
// body into the answer shows what had been collected by the time the handler ran.
boost::asio::awaitable<HttpResponse> later(HttpRequest& request) {
    co_return answer("later " + request.body);
}

// "/first" refuses with 403 in the first step; every answer but its own is marked "decorated".
struct Recorded {
    // Atomic and shared: the first step counts on the serving thread while a Served test reads
    // from its own. It must be declared before `routes`, whose initializer copies it into the
    // lambda.
    std::shared_ptr<std::atomic<int>> first_steps = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<const Routes> routes = std::make_shared<const Routes>(Routes::Table{
        {
            {{verb::get, verb::head}, "/fixed", std::nullopt, answer("fixed")},
            {{verb::get}, "/now", std::nullopt, ImmediateHandler([](HttpRequest&) {
                 return answer("now");
             })},
            {{verb::post}, "/now", 8, ImmediateHandler([](HttpRequest& request) {
                 return answer("posted " + request.body);
             })},
            {{verb::get, verb::post}, "/wait", 4, AwaitingHandler(later)},
            {{}, "/any", std::nullopt, answer("any")},
        },
        ImmediateHandler([](HttpRequest&) { return answer("fallback"); }),
        [steps = first_steps](HttpRequest& request) -> std::optional<HttpResponse> {
            // Counted before the path is looked at, so a refused request counts too.
            ++*steps;
            if (request.path() == "/first") return text_response(403, "no");
            return std::nullopt;
        },
        [](HttpResponse& response) { response.add_header("x-decorated", "1"); },
    });
};

// Headers and body stay empty, which is why the cases expect "posted " and "later " with nothing
// after the space.
HttpRequest make_request(verb method, std::string target) {
    HttpRequest request;
    request.method = method;
    request.method_text = std::string(boost::beast::http::to_string(method));
    request.target = std::move(target);
    return request;
}

TEST(Routes, FindTheRowOfMethodAndPathOnceTheFirstStepHasRun) {
    using Kind = Routed::Kind;
    // The kind and body limit are those route() reports before any handler runs; the remaining
    // fields describe the final answer.
    const struct {
        verb method;
        const char* target;
        Kind kind;
        // The limit belongs to the matching row, not to the path: POST /now has 8, while GET /now,
        // a row of its own, has none.
        std::optional<std::size_t> body_limit;
        unsigned status;
        std::string body;
        // Compared as exact text, order included. PUT /now gathers the methods of two rows into
        // "GET,POST"; PUT /fixed would find both of its methods in one row.
        const char* allow;  // nullptr: none
        bool decorated;
    } cases[] = {
        {verb::get, "/fixed", Kind::fixed, std::nullopt, 200, "fixed", nullptr, true},
        {verb::head, "/fixed?x", Kind::fixed, std::nullopt, 200, "fixed", nullptr, true},
        {verb::post, "/fixed", Kind::answered, std::nullopt, 405, "", "GET,HEAD", true},
        {verb::get, "/now", Kind::immediate, std::nullopt, 200, "now", nullptr, true},
        {verb::post, "/now", Kind::immediate, 8, 200, "posted ", nullptr, true},
        {verb::put, "/now", Kind::answered, std::nullopt, 405, "", "GET,POST", true},
        {verb::post, "/wait", Kind::awaiting, 4, 200, "later ", nullptr, true},
        {verb::delete_, "/wait", Kind::answered, std::nullopt, 405, "", "GET,POST", true},
        {verb::unknown, "/any", Kind::fixed, std::nullopt, 200, "any", nullptr, true},
        {verb::get, "/now/", Kind::immediate, std::nullopt, 200, "fallback", nullptr, true},
        {verb::put, "/Fixed", Kind::immediate, std::nullopt, 200, "fallback", nullptr, true},
        {verb::post, "/first", Kind::answered, std::nullopt, 403, "no", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(boost::beast::http::to_string(c.method)) + " " + c.target);
        // A fresh table for each case, so that the count of 1 checked at the end belongs to this
        // request alone.
        Recorded recorded;
        HttpRequest request = make_request(c.method, c.target);
        Routed routed = recorded.routes->route(request);
        EXPECT_EQ(routed.kind, c.kind);
        EXPECT_EQ(routed.body_limit(), c.body_limit);
        HttpResponse response;
        if (routed.kind == Kind::fixed) {
            response = routed.fixed();
        } else if (routed.kind == Kind::awaiting) {
            // answer_later gives an awaitable, which needs a context to run on. run() returns once
            // the coroutine has ended, so `routed` and `request` outlive it and `response` is set
            // before the checks.
            boost::asio::io_context io;
            boost::asio::co_spawn(io, recorded.routes->answer_later(routed, request),
                                  [&](std::exception_ptr, HttpResponse r) { response = r; });
            io.run();
        } else {
            // answer_now leaves its answer in `routed` and turns the kind to answered, so handlers
            // that answer at once and requests settled by route() itself (a 405, the 403) are read
            // the same way.
            if (routed.kind == Kind::immediate) recorded.routes->answer_now(routed, request);
            ASSERT_EQ(routed.kind, Kind::answered);
            response = *routed.answer;
        }
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        const HeaderText* allow = response.find_header("allow");
        // Compares presence first; past this line a non-null `allow` means that c.allow can be
        // compared as text.
        ASSERT_EQ(allow != nullptr, c.allow != nullptr);
        if (allow) {
            EXPECT_EQ(*allow, c.allow);
        }
        EXPECT_EQ(response.find_header("x-decorated") != nullptr, c.decorated);
        // Checked after the answer is made, so a first step run again by answer_now or
        // answer_later would show as 2.
        EXPECT_EQ(*recorded.first_steps, 1);
    }
}

// A client of one connection served by serve_connection, whatever the fast paths.
class Served : public ::testing::Test {
  protected:
    // Sends `bytes` and reads until `answers` answers more have come.
    void exchange(std::string_view bytes, int answers) {
        boost::asio::write(client_, boost::asio::buffer(bytes));
        // A running total over the whole connection, since received_ is never cleared. With 0
        // answers the loop below ends without reading, and the unfinished request is left for the
        // next call to complete.
        expected_ += answers;
        while (count_answers() < expected_) {
            char chunk[4096];
            boost::system::error_code ec;
            const std::size_t n = client_.read_some(boost::asio::buffer(chunk), ec);
            ASSERT_FALSE(ec) << ec.message() << " after:\n" << received_;
            received_.append(chunk, n);
        }
    }
    // Scans everything received each time, so a status line split between two reads is still
    // counted once. An answer counts from its status line on, before its body need have arrived.
    int count_answers() const {
        int n = 0;
        for (std::size_t at = received_.find("HTTP/1.1 "); at != std::string::npos;
             at = received_.find("HTTP/1.1 ", at + 1))
            ++n;
        return n;
    }

    // The order of these members matters: served_ takes its routes from recorded_ and client_
    // refers into served_. Destruction runs backwards, so the serving thread is joined before
    // recorded_ goes.
    Recorded recorded_;
    testing::ServedSocket served_{recorded_.routes};
    boost::asio::local::stream_protocol::socket& client_ = served_.client();
    std::string received_;
    int expected_ = 0;
};

TEST_F(Served, ParsesAndRoutesEachRequestOnceHoweverItArrives) {
    exchange("GET /now HTTP/1.1\r\n\r\n", 1);   // answered at once
    exchange("GET /wait HTTP/1.1\r\n\r\n", 1);  // waits: the task's
    exchange("POST /wait HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 1);
    exchange("POST /now HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", 0);  // body still to come
    exchange("c", 1);
    exchange("GET /wait HTTP/1.1\r\nContent-Length: 3\r\n\r\nxy", 0);  // handed on, body to come
    exchange("z", 1);
    exchange("GET /now HTTP/1.1\r\n", 0);  // head still to come
    exchange("\r\n", 1);
    // Three requests in one write, with the waiting one in the middle: the last must be served
    // from bytes that arrived before that wait.
    exchange("GET /now HTTP/1.1\r\n\r\nGET /wait HTTP/1.1\r\n\r\nGET /fixed HTTP/1.1\r\n\r\n", 3);
    exchange("GET /fixed HTTP/1.1\r\n\r\n", 1);
    // The exchanges add up to ten answers, so ten first steps. Routing a request again when the
    // rest of its head or body arrives would push the count higher.
    EXPECT_EQ(*recorded_.first_steps, expected_) << received_;
    // These bodies arrived whole or in two pieces, "ab" and "c", "xy" and "z", and must reach the
    // handler joined. Later answers have been counted by now, so these earlier ones are complete
    // in received_.
    EXPECT_NE(received_.find("posted abc"), std::string::npos) << received_;
    EXPECT_NE(received_.find("later abc"), std::string::npos) << received_;
    EXPECT_NE(received_.find("later xyz"), std::string::npos) << received_;
}

}  // namespace
}  // namespace zarn::http
