#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "json/json.hpp"
#include "openrpc/error.hpp"

namespace zarn::openrpc {

// The HTTP client an HTTP transport (openrpc_http/http_transport.hpp) sends its requests through;
// shared by reference counting between the transports that hold it. Nothing in this system
// creates one; other users of the transport make one with HttpClient::create
// (openrpc_http/curl_client.hpp).
class HttpClient;

// Posts `envelope` (the request's JSON text) to `url` through `client` and decodes the reply.
// Runs on the caller's executor, which must belong to an io_context, and blocks no thread while
// it waits. A status outside 200 to 299 gives HttpError "HTTP error: <code> <reason>" and its
// body is never read; a 2xx body has its invalid UTF-8 replaced by U+FFFD before decoding.
// Cancelling the caller stops the transfer at once and gives HttpError.
boost::asio::awaitable<RpcResult<json::Value>> post_envelope_http(
    std::shared_ptr<HttpClient> client, const std::string& url, std::string envelope);

}  // namespace zarn::openrpc
