#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "openrpc/error.hpp"

namespace zarn::openrpc {

// Opens a Unix-domain stream connection to `socket_path` on the caller's executor. On failure:
// ConnectionError "Failed to connect to <socket_path>: <system error text>".
// `socket_path` must outlive the returned awaitable.
boost::asio::awaitable<RpcResult<boost::asio::local::stream_protocol::socket>> connect_unix(
    const std::string& socket_path);

// Connects to `socket_path` and closes the connection at once, without a byte either way. When
// the server's backlog has room (the usual case) this costs three system calls and never
// touches the event loop; otherwise it waits as connect_unix does. Same errors as connect_unix.
boost::asio::awaitable<RpcResult<Unit>> probe_unix(const std::string& socket_path);

}  // namespace zarn::openrpc
