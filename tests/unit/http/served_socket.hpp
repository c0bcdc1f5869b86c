#pragma once

// One connection served by the service's own loop (serve_connection) on a thread of its own,
// over a Unix socket pair; the test drives the client's end with blocking calls. A read that
// waits ten seconds fails instead of blocking the suite.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <memory>
#include <thread>

#include "http/connection.hpp"
#include "http/routes.hpp"

namespace zarn::testing {

class ServedSocket {
  public:
    explicit ServedSocket(std::shared_ptr<const http::Routes> routes) {
        boost::asio::local::connect_pair(server_, client_);
        timeval limit{10, 0};
        ::setsockopt(client_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        boost::asio::co_spawn(io_, http::serve_connection(std::move(server_), std::move(routes)),
                              boost::asio::detached);
        loop_ = std::thread([this] { io_.run(); });
    }

    ~ServedSocket() {
        boost::system::error_code ignored;
        client_.close(ignored);
        work_.reset();
        io_.stop();
        loop_.join();
    }

    ServedSocket(const ServedSocket&) = delete;
    ServedSocket& operator=(const ServedSocket&) = delete;

    boost::asio::local::stream_protocol::socket& client() { return client_; }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    boost::asio::local::stream_protocol::socket server_{io_}, client_{io_};
    std::thread loop_;
};

}  // namespace zarn::testing
