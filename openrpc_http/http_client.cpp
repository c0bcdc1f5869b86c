#include "openrpc_http/http_client.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/utf8.hpp"
#include "openrpc/response.hpp"
#include "openrpc/status_reason.hpp"
#include "openrpc_http/curl_client.hpp"
#include "openrpc_http/curl_error.hpp"
#include "openrpc_http/curl_multi.hpp"

namespace zarn::openrpc {

namespace asio = boost::asio;

namespace {

OpenRpcError status_failure(long status) {
    std::string message = "HTTP error: " + std::to_string(status) + " ";
    message += status_reason(static_cast<unsigned>(status));
    return OpenRpcError::http_error(std::move(message));
}

RpcResult<json::Value> outcome_of(const CurlTransfer& transfer) {
    if (transfer.stopped_at_status()) return status_failure(transfer.status());
    if (transfer.result() != CURLE_OK) {
        return curl_failure(transfer.result(), transfer.os_errno(), transfer.error_detail());
    }
    // A response without a body never meets the body callback, so its status is judged here.
    const long status = transfer.status();
    if (status < 200 || status > 299) return status_failure(status);
    const std::string& body = transfer.body();
    if (utf8::is_valid(body)) return parse_rpc_response(body);
    return parse_rpc_response(utf8::to_lossy(body));
}

}  // namespace

asio::awaitable<RpcResult<json::Value>> post_envelope_http(std::shared_ptr<HttpClient> client,
                                                           const std::string& url,
                                                           std::string envelope) {
    if (!client) co_return OpenRpcError::http_error("HTTP client not initialized");
    CurlMulti* multi = CurlMulti::of(co_await asio::this_coro::executor);
    if (!multi) co_return OpenRpcError::http_error("HTTP client needs an io_context to run on");
    auto transfer = client->post_json(url, std::move(envelope));
    if (!transfer) co_return curl_failure(CURLE_FAILED_INIT, 0, {});
    try {
        transfer = co_await multi->async_perform(std::move(transfer), asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
        // Thrown only when the caller was cancelled before the transfer could start.
        co_return OpenRpcError::http_error(e.code().message());
    }
    co_return outcome_of(*transfer);
}

}  // namespace zarn::openrpc
