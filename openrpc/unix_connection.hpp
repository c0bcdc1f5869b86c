#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <optional>

namespace zarn::openrpc {

using UnixSocket = boost::asio::local::stream_protocol::socket;

// A connected non-blocking Unix socket that stays out of the event loop for as long as what is
// done with it completes at once; it joins the loop only when something has to wait. A request
// that is sent whole and a reply that is already there then cost no registration (one
// epoll_ctl) and no trip through the reactor. Closes its descriptor when destroyed.
class UnixConnection {
  public:
    // Takes ownership of `fd`, which is connected and non-blocking.
    explicit UnixConnection(int fd) noexcept : fd_(fd) {}
    UnixConnection(UnixConnection&& other) noexcept;
    UnixConnection& operator=(UnixConnection&&) = delete;
    UnixConnection(const UnixConnection&) = delete;
    UnixConnection& operator=(const UnixConnection&) = delete;
    ~UnixConnection();

    int native_handle() const noexcept { return fd_; }
    bool joined() const noexcept { return socket_.has_value(); }

    // Puts the socket in the event loop of `executor` (once; later calls do nothing).
    boost::system::error_code join(const boost::asio::any_io_executor& executor);
    // Only once joined.
    UnixSocket& socket() noexcept { return *socket_; }

  private:
    int fd_ = -1;
    std::optional<UnixSocket> socket_;
};

}  // namespace zarn::openrpc
