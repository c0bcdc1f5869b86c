#include "frontend/backend_call.hpp"

#include <unistd.h>

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>
#include <new>
#include <string>
#include <variant>

#include "base/utf8.hpp"
#include "base/write_all.hpp"
#include "openrpc/transport.hpp"
#include "openrpc/unix_exchange.hpp"

namespace zarn::frontend {

namespace {

// The backend answered when it gave a result or an error of its own.
template <class T>
void count(BackendState& state, const openrpc::RpcResult<T>& outcome) {
    if (outcome || outcome.error().kind() == openrpc::OpenRpcError::Kind::RpcError) {
        state.answered();
    } else {
        state.failed(outcome.error().message());
    }
}

// A call ended by its caller (a client gone) says nothing of the backend. Takes the state read
// inline: awaiting anything once cancelled throws.
bool cancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

// Posts the envelope and decodes the reply as post_envelope_unix does, keeping the result in
// written form.
boost::asio::awaitable<openrpc::RpcResult<std::string>> post_written(
    const openrpc::Unix& target, std::string envelope, boost::json::monotonic_resource* storage) {
    try {
        auto body =
            co_await openrpc::http_post_unix(target.socket_path, target.path, std::move(envelope));
        if (!body) co_return std::move(body).error();
        // A reply taken whole is JSON, so its UTF-8 needs no look of its own.
        if (auto result = openrpc::plain_rpc_result(body.value())) co_return std::move(*result);
        if (auto fault = utf8::validate(body.value())) {
            co_return openrpc::OpenRpcError::parse_error("Response is not valid UTF-8: " + *fault);
        }
        co_return openrpc::parse_rpc_response_written(body.value(), storage);
    } catch (const std::bad_alloc&) {
        base::write_all(STDERR_FILENO,
                        "OpenRPC transport: connection error: out of memory while reading the "
                        "reply\n");
        co_return openrpc::OpenRpcError::http_error("Failed to read response body: out of memory");
    }
}

// Probes the backend socket, runs `exchange` on the transport and counts the outcome.
template <class T, class Exchange>
boost::asio::awaitable<openrpc::RpcResult<T>> counted_call(const IndexerProxy& proxy,
                                                           Exchange exchange) {
    BackendState& state = *proxy.backend_state;
    auto transport =
        co_await openrpc::OpenRpcTransport::new_unix(utf8::to_lossy(proxy.backend_socket_path));
    if (!transport) {
        if (!cancelled(co_await boost::asio::this_coro::cancellation_state))
            count(state, transport);
        co_return std::move(transport).error();
    }
    auto outcome = co_await exchange(*transport.value());
    if (!cancelled(co_await boost::asio::this_coro::cancellation_state)) count(state, outcome);
    co_return outcome;
}

}  // namespace

boost::asio::awaitable<openrpc::RpcResult<json::Value>> call_backend(
    const IndexerProxy& proxy, std::string_view method, json::Value params,
    boost::json::monotonic_resource* storage) {
    co_return co_await counted_call<json::Value>(
        proxy, [&](const openrpc::OpenRpcTransport& transport) {
            return transport.call_raw(method, std::move(params), storage);
        });
}

boost::asio::awaitable<openrpc::RpcResult<std::string>> call_backend_written(
    const IndexerProxy& proxy, std::string_view method_json, std::string_view params_json,
    boost::json::monotonic_resource* storage) {
    co_return co_await counted_call<std::string>(
        proxy, [&](const openrpc::OpenRpcTransport& transport) {
            // The envelope the transport writes for a call, members in the same fixed order.
            static constexpr std::string_view head = R"({"jsonrpc":"2.0","method":)";
            const std::string id =
                std::to_string(transport.next_id.fetch_add(1, std::memory_order_relaxed));
            std::string envelope;
            envelope.reserve(head.size() + method_json.size() + params_json.size() + id.size() +
                             20);
            envelope += head;
            envelope += method_json;
            envelope += R"(,"params":)";
            envelope += params_json;
            envelope += R"(,"id":)";
            envelope += id;
            envelope += '}';
            return post_written(std::get<openrpc::Unix>(transport.kind), std::move(envelope),
                                storage);
        });
}

}  // namespace zarn::frontend
