#include "frontend/backend_call.hpp"

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string>

#include "base/recycled.hpp"
#include "base/utf8.hpp"
#include "openrpc/request.hpp"
#include "openrpc/unix_connect.hpp"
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

// What posts an envelope and decodes its reply into a T.
template <class T>
using Post = boost::asio::awaitable<openrpc::RpcResult<T>> (*)(const std::string&,
                                                               const std::string&, std::string_view,
                                                               boost::json::monotonic_resource*);

// Probes the backend socket, posts `envelope` with `post` and counts the outcome. `envelope`
// must outlive the awaitable.
template <class T>
boost::asio::awaitable<openrpc::RpcResult<T>> counted_call(
    const IndexerProxy& proxy, std::string_view envelope, Post<T> post,
    boost::json::monotonic_resource* storage) {
    BackendState& state = *proxy.backend_state;
    // The path as the messages name it; a copy only when it is not UTF-8 already.
    std::optional<std::string> lossy_path;
    if (!utf8::is_valid(proxy.backend_socket_path))
        lossy_path.emplace(utf8::to_lossy(proxy.backend_socket_path));
    const std::string& socket_path = lossy_path ? *lossy_path : proxy.backend_socket_path;

    // First a probe: it only shows that a server is there, and the exchange opens a connection
    // of its own.
    auto probe = openrpc::try_probe_unix(socket_path);
    if (!probe) probe.emplace(co_await openrpc::probe_unix(socket_path));
    if (!*probe) {
        if (!cancelled(co_await boost::asio::this_coro::cancellation_state)) count(state, *probe);
        co_return std::move(*probe).error();
    }

    static const std::string rpc_path = "/rpc";
    auto outcome = co_await post(socket_path, rpc_path, envelope, storage);
    if (!cancelled(co_await boost::asio::this_coro::cancellation_state)) count(state, outcome);
    co_return outcome;
}

}  // namespace

// Every call is the first on a transport of its own, so its id is 1.

boost::asio::awaitable<openrpc::RpcResult<json::Value>> call_backend(
    const IndexerProxy& proxy, std::string_view method, json::Value params,
    boost::json::monotonic_resource* storage) {
    // A JSON value is always written whole.
    base::Recycled<std::string> envelope;
    (void)openrpc::append_request(
        openrpc::JsonRpcRequest<json::Value>{std::string(method), std::move(params), 1}, *envelope);
    co_return co_await counted_call<json::Value>(proxy, *envelope, &openrpc::post_envelope_unix,
                                                 storage);
}

boost::asio::awaitable<openrpc::RpcResult<std::string>> call_backend_written(
    const IndexerProxy& proxy, std::string_view method_json, std::string_view params_json,
    boost::json::monotonic_resource* storage) {
    // The envelope append_request writes for a call, members in the same fixed order.
    base::Recycled<std::string> envelope;
    std::string& text = *envelope;
    text.reserve(method_json.size() + params_json.size() + 48);
    text += R"({"jsonrpc":"2.0","method":)";
    text += method_json;
    text += R"(,"params":)";
    text += params_json;
    text += R"(,"id":1})";
    co_return co_await counted_call<std::string>(proxy, text, &openrpc::post_envelope_unix_written,
                                                 storage);
}

}  // namespace zarn::frontend
