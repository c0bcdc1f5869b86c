#include "openrpc/unix_exchange.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "base/write_all.hpp"
#include "openrpc/fake_backend.hpp"

namespace zarn::openrpc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Reads one whole request from `fd`.
void read_request(int fd) {
    std::string received;
    char chunk[4096];
    while (!testing::complete_request_body(received)) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        received.append(chunk, static_cast<std::size_t>(n));
    }
}

// The exchange reads what has arrived without waiting and waits only for the rest, or once it
// has read a good part of a large reply. Here the first bytes of the reply are in the socket
// before the exchange first reads, and the rest follows after a pause: what was read before it
// went through the event loop must be kept, wherever the reply was cut.
TEST(UnixExchangeTest, AReplyPartlyThereAtOnceAndTheRestLaterArrivesWhole) {
    const std::string small_body = R"({"jsonrpc":"2.0","id":1,"result":"pong"})";
    std::string large_body(1 << 20, 'x');
    large_body.front() = '"';
    large_body.back() = '"';
    const auto reply_of = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct {
        const char* label;
        const std::string& body;
        std::size_t first;  // bytes there at once
        bool pause;         // before the rest
    } cases[] = {
        {"cut within the status line", small_body, 7, true},
        {"cut within the head", small_body, 40, true},
        {"cut within the body", small_body, 80, true},
        {"all there at once", small_body, std::string::npos, false},
        {"cut early in a large body", large_body, 50'000, true},
        {"a large body without a pause", large_body, 180'000, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        asio::io_context io;
        testing::TempDir dir;
        const std::string path = dir.file("backend.sock");
        testing::Listener listener(path, 8);
        const std::string reply = reply_of(c.body);
        const std::size_t first = std::min(c.first, reply.size());
        std::atomic<bool> first_sent{false};
        std::thread backend([&] {
            const int fd = listener.accept();
            if (fd < 0) return;
            read_request(fd);
            base::write_all(fd, std::string_view(reply).substr(0, first));
            first_sent = true;
            if (c.pause) std::this_thread::sleep_for(50ms);
            base::write_all(fd, std::string_view(reply).substr(first));
            ::close(fd);
        });

        std::optional<RpcResult<std::string>> result;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                result.emplace(co_await http_post_unix(path, "/rpc", R"({"id":1})"));
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
        // One step at a time: once the request is out, the backend's first bytes are let in
        // before the next step, which is the exchange's first read.
        while (!result) {
            if (io.run_one() == 0) break;
            for (int i = 0; i < 100 && !first_sent; ++i) std::this_thread::sleep_for(1ms);
        }
        backend.join();
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->ok()) << result->error().message();
        EXPECT_EQ(result->value().size(), c.body.size());
        EXPECT_TRUE(result->value() == c.body);
    }
}

}  // namespace
}  // namespace zarn::openrpc
