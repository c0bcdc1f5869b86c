#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "openrpc/error.hpp"
#include "openrpc/unix_connection.hpp"

namespace zarn::openrpc {

// A connect to a listening Unix socket succeeds or fails at once, unless the listener's queue is
// full: the system then refuses it with EAGAIN and leaves the socket unconnected, with nothing to
// wait on. A full queue is a busy backend, not a missing one, so the connect is tried again after
// a pause, first of 1 ms, then twice the last up to 64 ms, for as long as the caller waits: until
// it connects, the system refuses it for another reason, or the caller cancels (then ECANCELED).
// No descriptor is held between tries. Errors: ConnectionError "Failed to connect to
// <socket_path>: <system error text>". `socket_path` must outlive the returned awaitables.

// Opens a connection to `socket_path`, waiting while the queue is full. The connection is not in
// any event loop yet.
boost::asio::awaitable<RpcResult<UnixConnection>> connect_unix(const std::string& socket_path);

// connect_unix without waiting: nothing when it would have to wait (or a signal interrupted the
// connect).
std::optional<RpcResult<UnixConnection>> try_connect_unix(const std::string& socket_path);

// Connects to `socket_path` and closes the connection at once, without a byte either way, and
// without meeting the event loop: three system calls. Nothing when the connect would have to
// wait; probe_unix then waits as connect_unix does.
std::optional<RpcResult<Unit>> try_probe_unix(const std::string& socket_path);

// try_probe_unix, waiting when it must.
boost::asio::awaitable<RpcResult<Unit>> probe_unix(const std::string& socket_path);

}  // namespace zarn::openrpc
