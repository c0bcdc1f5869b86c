#include "frontend/ready.hpp"

#include <string>
#include <string_view>

#include "frontend/backend_call.hpp"
#include "frontend/own_shortage.hpp"
#include "json/json.hpp"

namespace zarn::frontend {

namespace {

http::HttpResponse ready_response(unsigned status, std::string body) {
    http::HttpResponse response = http::typed_response(status, "application/json", std::move(body));
    // A probe's answer is about this moment only.
    response.add_header(http::HeaderText::constant("cache-control"),
                        http::HeaderText::constant("no-store"));
    return response;
}

// The backend's own code and message, escaped; its data is left out.
std::string rpc_error_body(const openrpc::OpenRpcError& error) {
    std::string body =
        R"({"status":"unavailable","reason":"backend answered rpc.health with an error",)"
        R"("error":{"code":)";
    body += std::to_string(error.code());
    body += R"(,"message":")";
    json::write_string_contents(error.message(), body);
    body += R"("}})";
    return body;
}

}  // namespace

boost::asio::awaitable<http::HttpResponse> handle_ready(std::shared_ptr<const IndexerProxy> proxy) {
    auto outcome =
        co_await call_backend(*proxy, "rpc.health", json::Value(boost::json::object_kind));
    if (outcome) co_return ready_response(200, R"({"status":"ready"})");
    if (outcome.error().kind() == openrpc::OpenRpcError::Kind::RpcError) {
        co_return ready_response(503, rpc_error_body(outcome.error()));
    }
    // The service's own shortage is not the backend's fault, and the probe says so.
    if (const auto shortage = own_shortage(outcome.error())) {
        std::string body = R"({"status":"unavailable","reason":")";
        body += *shortage;
        body += R"("})";
        co_return ready_response(503, std::move(body));
    }
    // The transport's text names paths and system errors: it goes to the log only.
    co_return ready_response(503, R"({"status":"unavailable","reason":"backend unavailable"})");
}

}  // namespace zarn::frontend
