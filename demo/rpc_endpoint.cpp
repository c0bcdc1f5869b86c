/*
 * Carries a JSON-RPC call over HTTP: the route passes a POST to answer_post, which turns away a
 * body that did not arrive whole and hands the rest to answer_rpc. That checks the text, then the
 * JSON, then the envelope, and only then runs the method through RpcMethods. HTTP error statuses
 * set here concern the body's transfer; a JSON-RPC error travels as an ordinary JSON body, just
 * like a result.
 */
#include "demo/rpc_endpoint.hpp"

#include <utility>

#include "base/utf8.hpp"

namespace zarn::demo {

namespace {

using boost::beast::http::verb;

// Large enough for a generous doc.add_batch, small enough to refuse nonsense.
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;

// "data" is left out when the error has none, rather than written as null.
std::string error_reply(const json::Value& id, const RpcError& error) {
    boost::json::object object{{"code", error.code}, {"message", error.message}};
    if (error.data) object["data"] = *error.data;
    return json::write(
        boost::json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(object)}});
}

// Any JSON number passes, so 1.5 is accepted and echoed like 1.
bool is_valid_id(const json::Value& id) { return id.is_null() || id.is_string() || id.is_number(); }

}  // namespace

std::optional<std::string> answer_rpc(std::string_view body, RpcMethods& methods) {
    // A null id, for errors found before the request's own id is known to be usable.
    const json::Value no_id;
    if (utf8::validate(body)) return error_reply(no_id, RpcError{parse_error, "Parse error", {}});
    auto parsed = json::read(body);
    if (!parsed) {
        return error_reply(
            no_id, RpcError{parse_error, "Parse error", json::Value(parsed.error().message)});
    }
    const auto* request = parsed.value().if_object();
    if (request == nullptr) {
        return error_reply(no_id, RpcError{invalid_request, "Invalid Request",
                                           json::Value("the request must be an object")});
    }
    // A null pointer means the member is absent, which differs from "id": null: the latter still
    // gets a reply.
    const json::Value* id = request->if_contains("id");
    if (id != nullptr && !is_valid_id(*id)) {
        return error_reply(no_id, RpcError{invalid_request, "Invalid Request",
                                           json::Value("id must be a string, a number or null")});
    }
    // Refers into `parsed` without copying. A malformed request without an id is therefore
    // answered with a null id, not treated as a notification.
    const json::Value& reply_id = id ? *id : no_id;
    const json::Value* version = request->if_contains("jsonrpc");
    if (version == nullptr || !version->is_string() || version->get_string() != "2.0") {
        return error_reply(reply_id, RpcError{invalid_request, "Invalid Request",
                                              json::Value("jsonrpc must be \"2.0\"")});
    }
    const json::Value* method = request->if_contains("method");
    if (method == nullptr || !method->is_string()) {
        return error_reply(reply_id, RpcError{invalid_request, "Invalid Request",
                                              json::Value("method must be a string")});
    }

    // The method runs before the id is looked at, so a notification takes effect although its
    // result or error is dropped.
    auto outcome = methods.call(method->get_string(), request->if_contains("params"));
    if (id == nullptr) return std::nullopt;
    if (!outcome) return error_reply(reply_id, outcome.error());
    return json::write(boost::json::object{
        {"jsonrpc", "2.0"}, {"id", reply_id}, {"result", std::move(outcome).value()}});
}

namespace {

http::HttpResponse answer_post(const http::HttpRequest& request, RpcMethods& methods) {
    switch (request.body_status) {
        case http::BodyStatus::complete:
            break;
        case http::BodyStatus::too_large:
            return http::text_response(413, "Request body too large");
        case http::BodyStatus::failed:
            return http::text_response(400, "Request body could not be read: " + request.body_error);
    }
    http::HttpResponse response;
    auto reply = answer_rpc(request.body, methods);
    if (!reply) {
        // A notification has nothing to return, so the response has neither body nor content type.
        response.status = 204;
        return response;
    }
    response.headers.emplace_back("content-type", "application/json");
    response.body = std::move(*reply);
    return response;
}

}  // namespace

http::Routes rpc_routes(RpcMethods& methods) {
    std::vector<http::Route> rows = {
        {{verb::post}, "/rpc", max_body_bytes,
         http::ImmediateHandler(
             [&methods](http::HttpRequest& request) { return answer_post(request, methods); })},
    };
    return http::Routes(http::Routes::Table{std::move(rows), http::text_response(404, "Not found"),
                                            {}, {}});
}

}  // namespace zarn::demo
