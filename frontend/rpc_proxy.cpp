#include "frontend/rpc_proxy.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <new>
#include <string_view>

#include "base/fast_paths.hpp"
#include "base/utf8.hpp"
#include "frontend/backend_call.hpp"
#include "frontend/call_record.hpp"
#include "json/json.hpp"
#include "json/rewrite.hpp"

namespace zarn::frontend {

namespace {

constexpr std::string_view parse_error_reply =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

http::HttpResponse json_response(std::string body) {
    return http::typed_response(200, "application/json", std::move(body));
}

// The start shared by every reply that echoes the caller's id: {"jsonrpc":"2.0","id":ID
std::string reply_head(std::string_view id_text, std::size_t extra) {
    static constexpr std::string_view head = R"({"jsonrpc":"2.0","id":)";
    std::string out;
    out.reserve(head.size() + id_text.size() + extra);
    out += head;
    out += id_text;
    return out;
}

// {"jsonrpc":"2.0","id":ID,"result": with room for `extra` bytes more.
std::string result_head(std::string_view id_text, std::size_t extra) {
    static constexpr std::string_view key = R"(,"result":)";
    std::string out = reply_head(id_text, key.size() + extra);
    out += key;
    return out;
}

std::string result_reply(std::string_view id_text, const json::Value& result) {
    std::string out = result_head(id_text, 64);
    json::write(result, out);
    out += '}';
    return out;
}

std::string rpc_error_reply(std::string_view id_text, const openrpc::OpenRpcError& error) {
    std::string out = reply_head(id_text, 64 + error.message().size());
    out += R"(,"error":{"code":)";
    out += std::to_string(error.code());
    out += R"(,"message":")";
    json::write_string_contents(error.message(), out);
    out += '"';
    if (error.data()) {
        out += R"(,"data":)";
        json::write(*error.data(), out);
    }
    out += "}}";
    return out;
}

std::string backend_unavailable_reply(std::string_view id_text) {
    static constexpr std::string_view tail =
        R"(,"error":{"code":-32000,"message":"Backend unavailable"}})";
    std::string out = reply_head(id_text, tail.size());
    out += tail;
    return out;
}

// The reply to a call the backend did not give a result for.
http::HttpResponse failure_answer(std::string_view id_text, const openrpc::OpenRpcError& error) {
    if (error.kind() == openrpc::OpenRpcError::Kind::RpcError) {
        return json_response(rpc_error_reply(id_text, error));
    }
    return json_response(backend_unavailable_reply(id_text));
}

// What a call takes from the body, in written form: what stands for each when the body has
// none (or is no object) is what the value-built path sends too.
struct CallTexts {
    std::string_view method = R"("")";
    std::string_view id = "null";
    std::string_view params = "{}";
};

CallTexts call_texts(const json::Rewritten& body) {
    CallTexts texts;
    for (const auto& member : body.members) {
        const std::string_view value = body.value(member);
        const std::string_view name = body.name(member);
        if (name == "method") {
            if (value.starts_with('"')) texts.method = value;
        } else if (name == "id") {
            texts.id = value;
        } else if (name == "params") {
            texts.params = value;
        }
    }
    return texts;
}

using Outcome = CallRecord::Outcome;

// Tells the figures, and whoever listens, of a call as it ended.
void tell(const IndexerProxy& proxy, const CallRecord& call) noexcept {
    proxy.metrics->rpc_call(call);
    if (!proxy.on_call) return;
    try {
        proxy.on_call(call);
    } catch (...) {
        // A listener's failure must not fail the call it was told of.
    }
}

// A call answered here, without the backend: a body too large, not whole, not UTF-8 or not JSON.
void tell_refused(const IndexerProxy& proxy, const http::HttpRequest& request) noexcept {
    tell(proxy, CallRecord{{}, "{}", "null", request, Outcome::refused});
}

// A call the backend was asked: what it came to, and how long it took.
template <class T>
void tell_outcome(const IndexerProxy& proxy, const http::HttpRequest& request,
                  const CallTexts& texts, std::string_view method,
                  const openrpc::RpcResult<T>& outcome, BackendTime took) noexcept {
    CallRecord call{method, texts.params, texts.id, request, Outcome::result, 0, took};
    if (!outcome) {
        const bool answered = outcome.error().kind() == openrpc::OpenRpcError::Kind::RpcError;
        call.outcome = answered ? Outcome::error : Outcome::backend_unavailable;
        if (answered) call.error_code = static_cast<int>(outcome.error().code());
    }
    tell(proxy, call);
}

// The method's name from its written form (a JSON string): its contents, decoded into `decoded`
// when they hold an escape.
std::string_view method_name(std::string_view written, std::string& decoded) {
    const std::string_view contents = written.substr(1, written.size() - 2);
    if (contents.find('\\') == std::string_view::npos) return contents;
    const auto value = json::read(written);
    if (!value || !value.value().is_string()) return contents;
    decoded = value.value().get_string();
    return decoded;
}

}  // namespace

boost::asio::awaitable<http::HttpResponse> handle_rpc(std::shared_ptr<const IndexerProxy> proxy,
                                                      http::HttpRequest& request) {
    switch (request.body_status) {
        case http::BodyStatus::complete:
            break;
        case http::BodyStatus::too_large:
            tell_refused(*proxy, request);
            co_return http::text_response(
                413, "Failed to buffer the request body: length limit exceeded");
        case http::BodyStatus::failed:
            tell_refused(*proxy, request);
            co_return http::text_response(
                400, "Failed to buffer the request body: " + request.body_error);
    }
    BackendTime took{};
    // A body that is only passed on is checked and rewritten for the backend in one pass, without
    // building its values (unless the fast paths are off); the few bodies that pass leaves alone
    // are read the usual way below.
    // What it takes is JSON, so valid UTF-8 too.
    if (auto written = base::fast_paths ? json::rewrite(request.body, json::Outermost::members_only)
                                        : std::nullopt) {
        const CallTexts call = call_texts(*written);
        boost::json::monotonic_resource arena;
        // The result comes back inside the reply already: copied once on its way.
        const std::string before = result_head(call.id, 0);
        auto outcome = co_await call_backend_as_text(
            *proxy, call.method, call.params, openrpc::ResultWrapping{before, "}"}, &arena, &took);
        std::string decoded;
        tell_outcome(*proxy, request, call, method_name(call.method, decoded), outcome, took);
        if (outcome) co_return json_response(std::move(outcome).value());
        co_return failure_answer(call.id, outcome.error());
    }
    if (auto fault = utf8::validate(request.body)) {
        tell_refused(*proxy, request);
        co_return http::text_response(400, "Request body didn't contain valid UTF-8: " + *fault);
    }

    // The parsed body lives in one arena that ends with the request: a few blocks instead of an
    // allocation per string, nothing to free node by node, and the params move out of it into
    // the envelope without a copy.
    boost::json::monotonic_resource arena(request.body.size() + 256);
    auto parsed = json::read(request.body, &arena);
    if (!parsed) {
        tell_refused(*proxy, request);
        // A body that may be valid JSON is not answered as malformed: memory running out fails
        // the request as any failure to handle it does (503, close, a line on standard error).
        if (parsed.error().out_of_memory) throw std::bad_alloc();
        co_return json_response(std::string(parse_error_reply));
    }
    json::Value& body = parsed.value();
    boost::json::object* members = body.if_object();

    std::string_view method;
    std::string id_text = "null";
    // Written again only for a listener, before the params move out.
    std::string params_text = "{}";
    json::Value params(boost::json::object_kind, &arena);
    if (members) {
        if (auto* m = members->if_contains("method"); m && m->is_string()) method = m->get_string();
        if (auto* id = members->if_contains("id")) id_text = json::write(*id);
        if (auto* p = members->if_contains("params")) {
            if (proxy->on_call) params_text = json::write(*p);
            // The parsed body is ours alone, so the params are moved out rather than copied.
            params = std::move(*p);
        }
    }

    // The reply is decoded into the same arena, so that its nodes are never freed one by one.
    auto outcome = co_await call_backend(*proxy, method, std::move(params), &arena, &took);
    tell_outcome(*proxy, request, CallTexts{{}, id_text, params_text}, method, outcome, took);
    if (outcome) co_return json_response(result_reply(id_text, outcome.value()));
    co_return failure_answer(id_text, outcome.error());
}

}  // namespace zarn::frontend
