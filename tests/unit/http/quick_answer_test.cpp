// Answering a request at once, over a real socket pair: which requests are taken, that nothing at
// all is sent for the others (their connection's task goes on from the request as parsed here),
// and what happens when the answer does not fit the socket or the peer is gone.
#include "base/fast_paths.hpp"
#if ZARN_FAST_PATHS
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "http/quick_answer.hpp"

namespace zarn::http {
namespace {

// Answers every path at once except "/later", which waits; "/big" answers with 4 MiB; "/fixed"
// has a fixed answer.
Routes quick_routes() {
    std::vector<Route> rows = {
        {{}, "/later", std::nullopt, AwaitingHandler([](HttpRequest&) {
             return []() -> boost::asio::awaitable<HttpResponse> { co_return HttpResponse{}; }();
         })},
        {{}, "/fixed", std::nullopt, text_response(200, "the same for all")},
    };
    return Routes(Routes::Table{std::move(rows),
                                ImmediateHandler([](HttpRequest& request) {
                                    HttpResponse response;
                                    response.headers.emplace_back("content-type", "text/plain");
                                    response.body =
                                        request.path() == "/big"
                                            ? std::string(4 << 20, 'x')
                                            : request.method_text + " " + request.target;
                                    return response;
                                }),
                                {},
                                {}});
}

class SocketPair : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }

    // Everything the peer has been sent so far.
    std::string received() {
        std::string out;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fds[1], chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }

    QuickAnswer send(std::string_view bytes) {
        incoming = take_incoming();
        return send_quick_answer(fds[0], routes, incoming, bytes);
    }

    int fds[2] = {-1, -1};
    Routes routes = quick_routes();
    IncomingPtr incoming;
};

TEST_F(SocketPair, AnswersAWholeRequestWithoutABodyAtOnce) {
    auto answer = send("GET /page?x=1 HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::sent);
    const std::string out = received();
    EXPECT_TRUE(
        out.starts_with("HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n"
                        "content-length: 13\r\ndate: "))
        << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\nGET /page?x=1")) << out;
    EXPECT_EQ(out.find("connection:"), std::string::npos) << out;
}

TEST_F(SocketPair, HeadGetsTheLengthOfTheGetBodyAndNoBody) {
    auto answer = send("HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::sent);
    const std::string out = received();
    EXPECT_NE(out.find("content-length: 7\r\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n")) << out;
}

TEST_F(SocketPair, AFixedAnswerIsSentAsKeptWithoutItsBodyForHead) {
    for (const char* request :
         {"GET /fixed HTTP/1.1\r\nHost: a\r\n\r\n", "HEAD /fixed HTTP/1.1\r\nHost: a\r\n\r\n"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(send(request).outcome, QuickAnswer::Outcome::sent);
        const std::string out = received();
        EXPECT_TRUE(
            out.starts_with("HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\n"
                            "content-length: 16\r\n"))
            << out;
        const bool head = std::string_view(request).starts_with("HEAD");
        EXPECT_TRUE(out.ends_with(head ? "\r\n\r\n" : "\r\n\r\nthe same for all")) << out;
    }
}

TEST_F(SocketPair, AKeptAliveHttp10RequestIsToldSo) {
    auto answer = send("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::sent);
    EXPECT_NE(received().find("connection: keep-alive\r\n"), std::string::npos);
}

// Each of these is left to the connection's task, untouched.
TEST_F(SocketPair, LeavesEveryOtherRequestAloneAndSendsNothing) {
    const std::string_view requests[] = {
        "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",  // not a GET
        "GET /x HTTP/1.1\r\nHost: a\r\n",                            // head not whole yet
        "GET /x HTTP/1.1\r\nHost: a\r\n\r\nGET /y HTTP/1.1\r\nHost: a\r\n\r\n",  // pipelined
        "GET /x HTTP/1.1\r\nConnection: close\r\n\r\n",                          // closes after it
        "GET /x HTTP/1.0\r\n\r\n",                                               // closes after it
        "GET /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",                       // has a body
        "GET /later HTTP/1.1\r\nHost: a\r\n\r\n",              // not answered at once
        "GET /x HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n",             // obs-fold: refused
        "GET /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",  // refused coding
        "GET /x HTTP/2.0\r\n\r\n",                             // refused version
        "GET\r\n\r\n",                                         // not HTTP
    };
    for (std::string_view request : requests) {
        auto answer = send(request);
        EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::not_taken) << request;
        EXPECT_EQ(received(), "") << request;
    }
}

// What is not taken reaches the task parsed and routed as far as it came, with the bytes it took:
// the task neither parses nor routes it again.
TEST_F(SocketPair, HandsTheTaskTheRequestAsFarAsItWasRead) {
    const std::string first = "GET /later?q HTTP/1.1\r\nHost: a\r\n\r\n";
    const struct {
        std::string bytes;
        std::size_t used;
        bool head_done;
        bool routed;
    } cases[] = {
        {first, first.size(), true, true},                                   // waits
        {first + "GET /y HTTP/1.1\r\n\r\n", first.size(), true, true},       // pipelined
        {"GET /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", 38, true, true},  // body to come
        {"GET /x HTTP/1.1\r\nHost: a\r\n", 17, false, false},                // head to come
        {"POST /x HTTP/1.1\r\n\r\n", 0, false, false},                       // left unread
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto answer = send(c.bytes);
        EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::not_taken);
        EXPECT_EQ(answer.used, c.used);
        EXPECT_EQ(incoming->parser.head_done(), c.head_done);
        EXPECT_EQ(incoming->routed.has_value(), c.routed);
        if (c.head_done) {
            EXPECT_FALSE(incoming->head_error);
        } else {
            EXPECT_EQ(incoming->head_error, boost::beast::http::error::need_more);
        }
    }
    send(first);
    EXPECT_EQ(incoming->request.target, "/later?q");
    EXPECT_EQ(incoming->routed->kind, Routed::Kind::awaiting);
}

TEST_F(SocketPair, KeepsWhatTheSocketCouldNotTake) {
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto answer = send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(answer.outcome, QuickAnswer::Outcome::partly_sent);
    const std::string whole = received() + answer.rest;
    const auto head_end = whole.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_NE(whole.find("content-length: 4194304\r\n"), std::string::npos);
    EXPECT_EQ(whole.substr(head_end + 4), std::string(4 << 20, 'x'));
}

TEST_F(SocketPair, FailsWhenThePeerIsGone) {
    ::close(fds[1]);
    fds[1] = -1;
    auto answer = send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::failed);
}

}  // namespace
}  // namespace zarn::http

#endif
