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
#include "openrpc/envelope_poster.hpp"
#include "openrpc/error.hpp"
#include "openrpc/request.hpp"
#include "openrpc/response.hpp"
#include "openrpc/unix_exchange.hpp"

namespace zarn::openrpc {

// A server speaking HTTP/1.1 on a Unix-domain stream socket.
struct Unix {
    std::string socket_path;
    std::string path;  // the HTTP request target sent over the socket
};

// Either a Unix socket, or a poster for any other way to the server (openrpc_http/ makes the
// HTTP one).
using TransportKind = std::variant<Unix, std::shared_ptr<const EnvelopePoster>>;

// The client of one JSON-RPC 2.0 server. Holds no connection: every call opens its own. Calls may
// run concurrently; they share only `next_id`.
class OpenRpcTransport {
  public:
    explicit OpenRpcTransport(TransportKind kind) : kind(std::move(kind)) {}

    OpenRpcTransport(const OpenRpcTransport&) = delete;
    OpenRpcTransport& operator=(const OpenRpcTransport&) = delete;

    // Probes `socket_path` with a connection that is closed at once without a byte either way,
    // then returns a Unix transport posting to "/rpc". Runs on the caller's executor.
    static boost::asio::awaitable<RpcResult<std::unique_ptr<OpenRpcTransport>>> new_unix(
        std::string socket_path);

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
    const auto& poster = std::get<std::shared_ptr<const EnvelopePoster>>(kind);
    if (!poster) co_return OpenRpcError::http_error("transport not initialized");
    auto text = write_request(request);
    if (!text) co_return OpenRpcError::http_error(std::move(text).error().message);
    co_return convert_result<R>(co_await poster->post(std::move(text).value()));
}

}  // namespace zarn::openrpc
