// Answering a request at once, over a real socket pair: which requests are taken, that nothing at
// all is sent for the others (their connection's task serves them from the same bytes), and
// what happens when the answer does not fit the socket or the peer is gone.
#include "http/quick_answer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace zarn::http {
namespace {

// Answers every path at once except "/later", which needs handle(), and "/body", which wants
// its body collected; "/big" answers with 4 MiB; "/fixed" has a fixed answer.
class QuickRouter final : public Router {
  public:
    std::optional<std::size_t> body_limit(const HttpRequest& head) const override {
        if (head.path() == "/body") return 16;
        return std::nullopt;
    }

    boost::asio::awaitable<HttpResponse> handle(HttpRequest&) const override {
        co_return HttpResponse{};
    }

    const HttpResponse* fixed_answer(const HttpRequest& request) const override {
        return request.path() == "/fixed" ? &fixed_ : nullptr;
    }

    std::optional<HttpResponse> quick_answer(HttpRequest& request) const override {
        if (request.path() == "/later") return std::nullopt;
        HttpResponse response;
        response.headers.emplace_back("content-type", "text/plain");
        response.body = request.path() == "/big" ? std::string(4 << 20, 'x')
                                                 : request.method_text + " " + request.target;
        return response;
    }

  private:
    HttpResponse fixed_ = text_response(200, "the same for all");
};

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

    int fds[2] = {-1, -1};
    QuickRouter router;
};

TEST_F(SocketPair, AnswersAWholeRequestWithoutABodyAtOnce) {
    auto answer = send_quick_answer(fds[0], router, "GET /page?x=1 HTTP/1.1\r\nHost: a\r\n\r\n");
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
    auto answer = send_quick_answer(fds[0], router, "HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::sent);
    const std::string out = received();
    EXPECT_NE(out.find("content-length: 7\r\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\r\n\r\n")) << out;
}

TEST_F(SocketPair, AFixedAnswerIsSentAsKeptWithoutItsBodyForHead) {
    for (const char* request :
         {"GET /fixed HTTP/1.1\r\nHost: a\r\n\r\n", "HEAD /fixed HTTP/1.1\r\nHost: a\r\n\r\n"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(send_quick_answer(fds[0], router, request).outcome, QuickAnswer::Outcome::sent);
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
    auto answer =
        send_quick_answer(fds[0], router, "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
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
        "GET /body HTTP/1.1\r\nHost: a\r\n\r\n",                                 // wants its body
        "GET /later HTTP/1.1\r\nHost: a\r\n\r\n",              // not answered at once
        "GET /x HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n",             // obs-fold: refused
        "GET /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",  // refused coding
        "GET /x HTTP/2.0\r\n\r\n",                             // refused version
        "GET\r\n\r\n",                                         // not HTTP
    };
    for (std::string_view request : requests) {
        auto answer = send_quick_answer(fds[0], router, request);
        EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::not_taken) << request;
        EXPECT_EQ(received(), "") << request;
    }
}

TEST_F(SocketPair, KeepsWhatTheSocketCouldNotTake) {
    const int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto answer = send_quick_answer(fds[0], router, "GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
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
    auto answer = send_quick_answer(fds[0], router, "GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(answer.outcome, QuickAnswer::Outcome::failed);
}

}  // namespace
}  // namespace zarn::http
