#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <optional>
#include <span>

namespace zarn::openrpc {

using UnixSocket = boost::asio::local::stream_protocol::socket;

// A connected non-blocking Unix socket that stays out of the event loop for as long as what is
// done with it completes at once. Closes its descriptor when destroyed.
//
// Sending and reading bypass Asio's reactor: each tries the system call at once and joins the
// reactor (one epoll_ctl) only when the call would block, or once 128 KiB of a part have been
// read without waiting, so that a reply that keeps coming is read through the event loop from
// there on and the thread's other connections still get their turns. A request that is sent
// whole and a reply that is already there then cost no registration and no trip through the
// reactor. Once joined, everything goes through the reactor. Without the fast paths
// (base/fast_paths.hpp) it joins at the first send.
class UnixConnection {
  public:
    // What one send takes at most.
    static constexpr std::size_t most_send_parts = 8;

    // Takes ownership of `fd`, which is connected and non-blocking.
    explicit UnixConnection(int fd) noexcept : fd_(fd) {}
    UnixConnection(UnixConnection&& other) noexcept;
    UnixConnection& operator=(UnixConnection&&) = delete;
    UnixConnection(const UnixConnection&) = delete;
    UnixConnection& operator=(const UnixConnection&) = delete;
    ~UnixConnection();

    int native_handle() const noexcept { return fd_; }
    bool joined() const noexcept { return socket_.has_value(); }

    // Sends what the socket takes of `parts` (at most most_send_parts of them) at once,
    // consuming it from them. When the rest must wait for room, joins the event loop of
    // `executor` and returns would_block: the caller then sends the rest through socket().
    boost::system::error_code send_all_or_join(const boost::asio::any_io_executor& executor,
                                               std::span<boost::asio::const_buffer> parts);
    // Reads what has arrived into `into`: the bytes read, or eof at the end. When the read must
    // wait (or the connection has joined already), joins the event loop of `executor` and
    // returns would_block: the caller then reads through socket().
    std::size_t read_some_or_join(const boost::asio::any_io_executor& executor,
                                  boost::asio::mutable_buffer into, boost::system::error_code& ec);
    // Starts the 128 KiB of reads without waiting afresh, for the next part of a message.
    void restart_read_budget() noexcept { read_at_once_ = 0; }

    // Puts the socket in the event loop of `executor` (once; later calls do nothing).
    boost::system::error_code join(const boost::asio::any_io_executor& executor);
    // Only once joined.
    UnixSocket& socket() noexcept { return *socket_; }

  private:
    int fd_ = -1;
    std::size_t read_at_once_ = 0;
    std::optional<UnixSocket> socket_;
};

}  // namespace zarn::openrpc
