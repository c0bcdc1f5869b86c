/*
 * Groups the table's rows by path once, at construction, then matches each request against them. A
 * request goes through the first step, then the path, then the method; what comes out is a
 * finished answer or a pointer to the row whose handler is still to run. The caller then picks
 * answer_now or answer_later by the kind.
 */
#include "http/routes.hpp"

#include <algorithm>
#include <utility>

namespace zarn::http {

namespace {

using boost::beast::http::verb;

Routed::Kind kind_of(const Handler& handler) {
    if (std::holds_alternative<HttpResponse>(handler)) return Routed::Kind::fixed;
    if (std::holds_alternative<ImmediateHandler>(handler)) return Routed::Kind::immediate;
    return Routed::Kind::awaiting;
}

bool takes(const Route& row, verb method) {
    // A row without methods takes every method, so rows after it on the same path are never
    // reached.
    return row.methods.empty() ||
           std::find(row.methods.begin(), row.methods.end(), method) != row.methods.end();
}

Routed answered(HttpResponse response) {
    return Routed{Routed::Kind::answered, std::move(response), nullptr};
}

}  // namespace

Routes::Routes(Table table)
    : fallback_{{}, {}, std::nullopt, std::move(table.fallback)},
      first_step_(std::move(table.first_step)),
      decoration_(std::move(table.decoration)),
      traffic_(std::move(table.traffic)) {
    for (Route& row : table.rows) {
        // Fixed responses are decorated once here, since route() hands out the row without
        // touching its response.
        if (auto* fixed = std::get_if<HttpResponse>(&row.handler)) decorate(*fixed);
        auto path = std::find_if(paths_.begin(), paths_.end(),
                                 [&](const Path& known) { return known.path == row.path; });
        if (path == paths_.end()) path = paths_.insert(paths_.end(), Path{row.path, {}, {}});
        // Rows of one path add up: GET and HEAD in one, POST in the next, give "GET,HEAD,POST".
        for (verb method : row.methods) {
            if (!path->allow.empty()) path->allow += ',';
            path->allow += boost::beast::http::to_string(method);
        }
        // Moved last, as the path and methods are read from the row above.
        path->rows.push_back(std::move(row));
    }
    if (auto* fixed = std::get_if<HttpResponse>(&fallback_.handler)) decorate(*fixed);
}

Routed Routes::route(HttpRequest& request) const {
    if (first_step_) {
        if (auto answer = first_step_(request)) return answered(std::move(*answer));
    }
    const std::string_view path = request.path();
    for (const Path& known : paths_) {
        if (known.path != path) continue;
        for (const Route& row : known.rows) {
            if (takes(row, request.method)) return Routed{kind_of(row.handler), std::nullopt, &row};
        }
        // A known path never reaches the fallback, whatever the method.
        HttpResponse refused = method_not_allowed(known.allow);
        decorate(refused);
        return answered(std::move(refused));
    }
    return Routed{kind_of(fallback_.handler), std::nullopt, &fallback_};
}

// Only for a routed immediate handler: std::get throws on another kind. Afterwards `routed` holds
// the answer and no route.
void Routes::answer_now(Routed& routed, HttpRequest& request) const {
    HttpResponse response = std::get<ImmediateHandler>(routed.route->handler)(request);
    decorate(response);
    routed = answered(std::move(response));
}

// A coroutine keeps only references, so `routed`, `request` and this object must outlive the
// awaitable.
boost::asio::awaitable<HttpResponse> Routes::answer_later(const Routed& routed,
                                                          HttpRequest& request) const {
    HttpResponse response = co_await std::get<AwaitingHandler>(routed.route->handler)(request);
    decorate(response);
    co_return response;
}

HttpResponse method_not_allowed(std::string_view allow) {
    HttpResponse response;
    // Room for what a decoration adds on the way out.
    response.headers.reserve(3);
    response.status = 405;
    response.add_header("allow", std::string(allow));
    return response;
}

}  // namespace zarn::http
