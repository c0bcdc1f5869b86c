// The service's own connection loop (serve_connection, with its quick answers and its parking
// between requests) in front of the real front-end routes, over a Unix socket pair: the client
// side is driven with blocking calls from the test's thread while the loop runs on its own.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/front_end_routes.hpp"
#include "frontend/indexer_proxy.hpp"
#include "frontend/static_page.hpp"
#include "http/served_socket.hpp"
#include "page/assets.hpp"

namespace zarn::frontend {
namespace {

namespace asio = boost::asio;
using asio::local::stream_protocol;

struct Answer {
    std::string head;  // status line and fields, lower-cased field names as the service writes
    std::string body;

    bool has_field(std::string_view line) const {
        return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
    }
};

class ServedConnection : public ::testing::Test {
  protected:
    void send(std::string_view bytes) { asio::write(client_, asio::buffer(bytes)); }

    // One whole answer, framed by its content-length.
    Answer receive() {
        const std::size_t head_end =
            asio::read_until(client_, asio::dynamic_buffer(pending_), "\r\n\r\n");
        Answer answer{pending_.substr(0, head_end), {}};
        pending_.erase(0, head_end);
        const auto at = answer.head.find("\r\ncontent-length: ");
        EXPECT_NE(at, std::string::npos) << answer.head;
        const std::size_t length =
            at == std::string::npos ? 0 : std::strtoull(answer.head.c_str() + at + 18, nullptr, 10);
        if (pending_.size() < length)
            asio::read(client_, asio::dynamic_buffer(pending_),
                       asio::transfer_exactly(length - pending_.size()));
        answer.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return answer;
    }

    // True once the service has closed the connection with nothing more sent.
    bool closed_by_service() {
        if (!pending_.empty()) return false;
        char byte;
        boost::system::error_code ec;
        asio::read(client_, asio::buffer(&byte, 1), ec);
        return ec == asio::error::eof;
    }

    static constexpr const char* no_backend = "/nonexistent/zarn_indexer_server.sock";

  private:
    testing::ServedSocket served_{build_front_end_routes(IndexerProxy{no_backend})};
    stream_protocol::socket& client_ = served_.client();
    std::string pending_;  // read past the last answer
};

TEST_F(ServedConnection, AnswersOneRequestAfterAnotherOnTheSameConnection) {
    // Each kind of answer in turn: at once (/health), from a task that waits on the backend
    // (/ready), the page (a large answer), and at once again after the task has parked
    // the connection.
    const std::string page = build_page(assets::index_html, "");
    const struct {
        const char* target;
        const char* status_line;
        std::string body;
    } cases[] = {
        {"/health", "HTTP/1.1 200 OK", R"({"status":"ok"})"},
        {"/ready", "HTTP/1.1 503 Service Unavailable",
         R"({"status":"unavailable","reason":"backend unavailable"})"},
        {"/", "HTTP/1.1 200 OK", page},
        {"/health", "HTTP/1.1 200 OK", R"({"status":"ok"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        send("GET " + std::string(c.target) + " HTTP/1.1\r\nhost: x\r\n\r\n");
        const Answer answer = receive();
        EXPECT_TRUE(answer.head.starts_with(std::string(c.status_line) + "\r\n")) << answer.head;
        EXPECT_EQ(answer.body, c.body);
        EXPECT_FALSE(answer.has_field("connection: close")) << answer.head;
    }
}

TEST_F(ServedConnection, AnswersAMalformedHead400AndCloses) {
    // The request behind it is never read: the framing can no longer be trusted.
    send("BAD\r\n\r\nGET /health HTTP/1.1\r\nhost: x\r\n\r\n");
    const Answer answer = receive();
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer.head;
    EXPECT_TRUE(answer.has_field("connection: close")) << answer.head;
    EXPECT_TRUE(closed_by_service());
}

TEST_F(ServedConnection, AnswersAMalformedHeadAfterAGoodRequest400AndCloses) {
    send("GET /health HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_EQ(receive().body, R"({"status":"ok"})");
    send("GET /health HTTP/1.1\r\nhost: x\r\nbad field\r\n\r\n");
    const Answer answer = receive();
    EXPECT_TRUE(answer.head.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer.head;
    EXPECT_TRUE(closed_by_service());
}

}  // namespace
}  // namespace zarn::frontend
