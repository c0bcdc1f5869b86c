#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <optional>
#include <string>

#include "openrpc/error.hpp"
#include "openrpc/unix_connection.hpp"

namespace zarn::openrpc {

// Opens a Unix-domain stream connection to `socket_path` on the caller's executor. On failure:
// ConnectionError "Failed to connect to <socket_path>: <system error text>".
// `socket_path` must outlive the returned awaitable.
boost::asio::awaitable<RpcResult<UnixSocket>> connect_unix(const std::string& socket_path);

// connect_unix without waiting: a connect to a listening Unix socket succeeds or fails at once,
// unless its backlog is full. Nothing in that case (or when a signal interrupted the connect):
// connect_unix then waits for room. The connection is not in any event loop yet.
std::optional<RpcResult<UnixConnection>> try_connect_unix(const std::string& socket_path);

// Connects to `socket_path` and closes the connection at once, without a byte either way, and
// without meeting the event loop: three system calls. Nothing when the connect would have to
// wait (a full backlog); probe_unix then waits as connect_unix does. Same errors as connect_unix.
std::optional<RpcResult<Unit>> try_probe_unix(const std::string& socket_path);

// try_probe_unix, waiting when it must.
boost::asio::awaitable<RpcResult<Unit>> probe_unix(const std::string& socket_path);

}  // namespace zarn::openrpc
