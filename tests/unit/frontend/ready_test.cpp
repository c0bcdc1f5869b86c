/*
 * Tests the readiness answer, which handle_ready forms by calling rpc.health on the backend. The
 * fixture owns the io_context, the socket path and the recorded backend changes; a test builds a
 * proxy, starts a FakeBackend where one is needed and runs the handler to its end. Two results are
 * checked apart from each other: the HTTP answer, 200 or 503, and whether the proxy's BackendState
 * told a change. They need not agree, since a 503 can also come from a backend that answered with
 * an error or from the service lacking descriptors.
 */
#include "frontend/ready.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "backend_reports.hpp"
#include "openrpc/fake_backend.hpp"

namespace zarn::frontend {
namespace {

namespace asio = boost::asio;
using zarn::testing::BackendChange;
using zarn::testing::BackendReports;
using zarn::testing::FakeBackend;
using zarn::testing::Reply;
using Headers = std::vector<std::pair<http::HeaderText, http::HeaderText>>;

constexpr std::string_view unavailable_body =
    R"({"status":"unavailable","reason":"backend unavailable"})";

// Takes every descriptor the process may still open, under a soft limit lowered to a few above
// the lowest free one, until destroyed.
class DescriptorsTaken {
  public:
    DescriptorsTaken() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
        // open() returns the lowest free number, so this one tells where the free descriptors
        // start.
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest_free < 0) throw std::runtime_error("no descriptor to start with");
        ::close(lowest_free);
        rlimit lowered = saved_;
        // Leaves at most 16 numbers to fill: with 9 as the lowest free one the limit becomes 25,
        // and 24 is the highest that open() may return. The min keeps the soft limit from being
        // raised.
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, lowest_free + 16);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit");
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
        // Another error would mean that the loop ended while descriptors could still be had.
        if (errno != EMFILE) throw std::runtime_error("open failed otherwise");
    }
    ~DescriptorsTaken() {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // A copy would close the same descriptors a second time.
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

class ReadyTest : public ::testing::Test {
  protected:
    // A proxy for `backend_path` whose backend state tells `reports`.
    std::shared_ptr<const IndexerProxy> proxy_for(std::string backend_path) {
        // Each call makes a new BackendState, so a test that follows changes over several requests
        // has to reuse one proxy.
        return std::make_shared<const IndexerProxy>(IndexerProxy{
            std::move(backend_path), std::make_shared<BackendState>(reports.report())});
    }

    http::HttpResponse ready(std::shared_ptr<const IndexerProxy> proxy) {
        ::testing::internal::CaptureStderr();
        auto response = zarn::testing::run_task(io, handle_ready(std::move(proxy)));
        ::testing::internal::GetCapturedStderr();
        return response;
    }

    // ready() with a backend giving `reply`; also returns what the backend received.
    std::pair<http::HttpResponse, std::vector<zarn::testing::Connection>> with_backend(
        std::shared_ptr<const IndexerProxy> proxy, Reply reply) {
        FakeBackend backend(io, socket_path, std::move(reply));
        auto response = ready(std::move(proxy));
        // Stopped first, so that io.run() can finish the remaining handlers and return; the
        // connections are read only after that.
        backend.stop();
        io.run();
        // A context whose run() ran out of work stays stopped until restarted, and the next
        // request runs on the same one.
        io.restart();
        return {std::move(response), backend.connections()};
    }

    asio::io_context io;
    zarn::testing::TempDir dir;
    std::string socket_path = dir.file("backend.sock");
    BackendReports reports;
};

TEST_F(ReadyTest, AnswersWhatTheBackendsHealthSays) {
    const struct {
        const char* label;
        Reply reply;
        unsigned status;
        std::string body;
        // True where the backend gave no valid JSON-RPC answer. An error of its own still shows a
        // living backend: the -32001 row gets 503 and yet tells no change, while HTTP 500 counts
        // as down.
        bool counted_down;
    } cases[] = {
        {"a result",
         zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":{"status":"ok"},"id":1})"), 200,
         R"({"status":"ready"})", false},
        {"any result", zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":"degraded","id":1})"),
         200, R"({"status":"ready"})", false},
        {"an error of its own, escaped, without its data",
         zarn::testing::json_reply(
             R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"index \"a\"\nlocked","data":[1]},"id":1})"),
         503,
         R"({"status":"unavailable","reason":"backend answered rpc.health with an error",)"
         R"("error":{"code":-32001,"message":"index \"a\"\nlocked"}})",
         false},
        {"HTTP 500", zarn::testing::http_reply(500, "oops"), 503, std::string(unavailable_body),
         true},
        {"not JSON-RPC", zarn::testing::json_reply(R"({"jsonrpc":"2.0","id":1})"), 503,
         std::string(unavailable_body), true},
        {"closed without an answer", zarn::testing::close_reply(), 503,
         std::string(unavailable_body), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The reports add up over the rows, so each row counts from here.
        const std::size_t told_before = reports.changes().size();
        auto [response, connections] = with_backend(proxy_for(socket_path), c.reply);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.headers,
                  (Headers{{"content-type", "application/json"}, {"cache-control", "no-store"}}));
        // The probe, then the one call.
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(connections[0].received, "");
        EXPECT_EQ(zarn::testing::complete_request_body(connections[1].received).value(),
                  R"({"jsonrpc":"2.0","method":"rpc.health","params":{},"id":1})");
        EXPECT_EQ(connections[1].received.substr(0, 15), "POST /rpc HTTP/");
        // A fresh state each time: up, so only a failure is a change.
        const auto changes = reports.changes();
        ASSERT_EQ(changes.size() - told_before, c.counted_down ? 1u : 0u);
        if (c.counted_down) {
            EXPECT_FALSE(changes.back().up);
        }
    }
}

TEST_F(ReadyTest, NoBackendListeningIsToldInTheLogOnly) {
    const std::string missing = dir.file("missing.sock");
    auto response = ready(proxy_for(missing));
    EXPECT_EQ(response.status, 503u);
    EXPECT_EQ(response.body, unavailable_body);
    const auto changes = reports.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].up);
    // The path and the system's error reach the report, while the body above says only that the
    // backend is unavailable.
    EXPECT_EQ(changes[0].detail,
              "Failed to connect to " + missing + ": No such file or directory (os error 2)");
}

TEST_F(ReadyTest, NoDescriptorForTheCallIsTheServicesShortageNotTheBackends) {
    // One proxy for both requests, so that a wrongly recorded failure would also show up as a
    // change when the second one succeeds.
    const auto proxy = proxy_for(socket_path);
    const Reply answer = zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":{},"id":1})");
    FakeBackend backend(io, socket_path, answer);
    // Its accept waiting before the descriptors go: an accept that failed would end it.
    io.poll();
    io.restart();
    std::optional<http::HttpResponse> response;
    {
        // Scoped so that its destructor gives the descriptors back before the second request,
        // which needs them to connect.
        DescriptorsTaken taken;
        // Not ready(): capturing stderr takes a descriptor.
        response = zarn::testing::run_task(io, handle_ready(proxy));
    }
    EXPECT_EQ(response->status, 503u);
    EXPECT_EQ(response->body,
              R"({"status":"unavailable","reason":"service out of file descriptors"})");
    EXPECT_EQ(ready(proxy).status, 200u);
    backend.stop();
    io.run();
    // The backend never went: nothing to tell, then or when it answered.
    EXPECT_EQ(reports.changes(), std::vector<BackendChange>{});
}

TEST_F(ReadyTest, TheBackendComingBackIsAChange) {
    const auto proxy = proxy_for(socket_path);
    const Reply answer = zarn::testing::json_reply(R"({"jsonrpc":"2.0","result":{},"id":1})");
    // Nothing listens yet. Of the three requests the first tells down, the second up, and the
    // third finds the state already up and tells nothing.
    EXPECT_EQ(ready(proxy).status, 503u);
    EXPECT_EQ(with_backend(proxy, answer).first.status, 200u);
    EXPECT_EQ(with_backend(proxy, answer).first.status, 200u);
    const auto changes = reports.changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].up);
    EXPECT_EQ(changes[1], (BackendChange{true, ""}));
}

}  // namespace
}  // namespace zarn::frontend
