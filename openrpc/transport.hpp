#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value_to.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "json/json.hpp"
#include "openrpc/error.hpp"
#include "openrpc/http_client.hpp"
#include "openrpc/request.hpp"
#include "openrpc/response.hpp"
#include "openrpc/unix_exchange.hpp"

namespace zarn::openrpc {

// A server speaking HTTP/1.1 on a Unix-domain stream socket.
struct Unix {
    std::string socket_path;
    std::string path;  // the HTTP request target sent over the socket
};

// A server reached by URL through an HTTP client.
struct Http {
    std::string url;
};

using TransportKind = std::variant<Unix, Http>;

// The client of one JSON-RPC 2.0 server. Holds no connection: every call opens its own. Calls may
// run concurrently; they share only `next_id`.
class OpenRpcTransport {
  public:
    explicit OpenRpcTransport(TransportKind kind, std::shared_ptr<HttpClient> client = nullptr)
        : kind(std::move(kind)), client(std::move(client)) {}

    OpenRpcTransport(const OpenRpcTransport&) = delete;
    OpenRpcTransport& operator=(const OpenRpcTransport&) = delete;

    // Probes `socket_path` with a connection that is closed at once without a byte either way,
    // then returns a Unix transport posting to "/rpc". Runs on the caller's executor.
    static boost::asio::awaitable<RpcResult<std::unique_ptr<OpenRpcTransport>>> new_unix(
        std::string socket_path);

    // A transport of the Http kind posting to `url` through `client` (made with
    // HttpClient::create, openrpc/curl_client.hpp), which it shares. Opens nothing: the first
    // call is the first contact. A null client makes every call fail with HttpError.
    static std::unique_ptr<OpenRpcTransport> new_http(std::string url,
                                                      std::shared_ptr<HttpClient> client);

    // One call: `params` is written with Boost.JSON's value_from and the result read with
    // value_to. The transport must outlive the returned awaitable.
    template <class R, class P>
    boost::asio::awaitable<RpcResult<R>> call(std::string_view method, P params) const;

    // `call` with JSON values both ways; what the RPC proxy uses. A Unix transport builds the
    // result (or the error's data) in `result_storage` when given, which the caller keeps
    // alive for as long as the value lives.
    boost::asio::awaitable<RpcResult<json::Value>> call_raw(
        std::string_view method, json::Value params,
        boost::json::monotonic_resource* result_storage = nullptr) const;

    // Decodes a whole reply body and converts its result to R.
    template <class R = json::Value>
    static RpcResult<R> parse_rpc_response(std::string_view body);

    TransportKind kind;
    std::shared_ptr<HttpClient> client;  // used by the Http kind only
    mutable std::atomic<std::uint64_t> next_id{1};

  private:
    template <class R>
    static RpcResult<R> convert_result(RpcResult<json::Value> outcome);

    template <class R, class P>
    boost::asio::awaitable<RpcResult<R>> call_in(std::string_view method, P params,
                                                 boost::json::monotonic_resource* storage) const;
};

template <class R>
RpcResult<R> OpenRpcTransport::convert_result(RpcResult<json::Value> outcome) {
    if constexpr (std::is_same_v<R, json::Value>) {
        return outcome;
    } else {
        if (!outcome) return std::move(outcome).error();
        auto converted = boost::json::try_value_to<R>(outcome.value());
        if (converted.has_error()) {
            return OpenRpcError::parse_error("Failed to deserialize result: " +
                                             converted.error().message());
        }
        return std::move(converted).value();
    }
}

template <class R>
RpcResult<R> OpenRpcTransport::parse_rpc_response(std::string_view body) {
    return convert_result<R>(openrpc::parse_rpc_response(body));
}

template <class R, class P>
boost::asio::awaitable<RpcResult<R>> OpenRpcTransport::call(std::string_view method,
                                                            P params) const {
    return call_in<R>(method, std::move(params), nullptr);
}

template <class R, class P>
boost::asio::awaitable<RpcResult<R>> OpenRpcTransport::call_in(
    std::string_view method, P params, boost::json::monotonic_resource* storage) const {
    const JsonRpcRequest<P> request{std::string(method), std::move(params),
                                    next_id.fetch_add(1, std::memory_order_relaxed)};
    if (const auto* unix_kind = std::get_if<Unix>(&kind)) {
        co_return convert_result<R>(
            co_await call_unix_http(unix_kind->socket_path, unix_kind->path, request, storage));
    }
    co_return convert_result<R>(co_await call_http(client, std::get<Http>(kind).url, request));
}

}  // namespace zarn::openrpc
