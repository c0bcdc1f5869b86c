#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <span>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "openrpc/error.hpp"
#include "openrpc/request.hpp"
#include "openrpc/response.hpp"

// One JSON-RPC call as one HTTP/1.1 POST over a fresh Unix-domain stream connection. All
// operations run on the caller's executor; string references must outlive the awaitables.
namespace zarn::openrpc {

// Posts `body` to `path` over a new connection to `socket_path` and collects the whole reply.
// Returns the body bytes of a reply with status 200 to 299, otherwise an HttpError or
// ConnectionError naming the failed step. The connection is closed on every way out, including
// cancellation of the caller.
boost::asio::awaitable<RpcResult<std::string>> http_post_unix(const std::string& socket_path,
                                                              const std::string& path,
                                                              std::string body);

// Posts the envelope text and decodes the reply, which must be UTF-8. The result is built in
// `result_storage` when given (see parse_rpc_response). `envelope` must outlive the awaitable.
boost::asio::awaitable<RpcResult<json::Value>> post_envelope_unix(
    const std::string& socket_path, const std::string& path, std::string_view envelope,
    boost::json::monotonic_resource* result_storage = nullptr);

// An envelope given in pieces, sent one after another as one text, so that a large part of it
// (the params) is never copied into a whole; at most most_envelope_parts pieces.
using EnvelopeParts = std::span<const std::string_view>;
inline constexpr std::size_t most_envelope_parts = 7;

// The same with the result given as text, as json::write would write it, between the texts of
// `wrapping` (see parse_rpc_response_as_text), mostly without building its value; an error's data
// is built in `error_storage`. The pieces must outlive the awaitable.
boost::asio::awaitable<RpcResult<std::string>> post_envelope_unix_as_text(
    const std::string& socket_path, const std::string& path, EnvelopeParts envelope,
    ResultWrapping wrapping, boost::json::monotonic_resource* error_storage = nullptr);

template <class Params>
boost::asio::awaitable<RpcResult<json::Value>> call_unix_http(
    const std::string& socket_path, const std::string& path, const JsonRpcRequest<Params>& request,
    boost::json::monotonic_resource* result_storage = nullptr) {
    auto text = write_request(request);
    if (!text) co_return OpenRpcError::serialization_error(std::move(text).error().message);
    co_return co_await post_envelope_unix(socket_path, path, text.value(), result_storage);
}

}  // namespace zarn::openrpc
