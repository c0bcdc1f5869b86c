#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/message.hpp"
#include "http/traffic.hpp"

namespace zarn::http {

// How a route answers. A fixed answer is built once, with the table, and sent as it is for the
// table's whole life. An immediate handler answers without waiting on anything, so the HTTP
// layer may run it as soon as the request is read; an awaiting one may wait (on another
// process), and runs as the connection's task. HEAD requests get the GET answer, whose body the
// HTTP layer leaves out. Handlers run on any worker thread at once: what they share is immutable
// or synchronised.
using ImmediateHandler = std::function<HttpResponse(HttpRequest&)>;
using AwaitingHandler = std::function<boost::asio::awaitable<HttpResponse>(HttpRequest&)>;
using Handler = std::variant<HttpResponse, ImmediateHandler, AwaitingHandler>;

// One row of the table: the methods and exact path (HttpRequest::path()) it answers.
struct Route {
    std::vector<boost::beast::http::verb> methods;  // empty: every method
    std::string path;
    // How many body bytes the handler wants collected into `request.body`, refused past that
    // (BodyStatus::too_large); nothing: the body is read past and dropped.
    std::optional<std::size_t> body_limit;
    Handler handler;
};

// Where the table sends one request, decided once its head is read.
struct Routed {
    enum class Kind : std::uint8_t {
        answered,   // `answer` is the response: the first step's, a 405, or an immediate row's
        fixed,      // the row's fixed answer
        immediate,  // the row's handler is still to run (Routes::answer_now)
        awaiting,   // the row's handler is to be awaited (Routes::answer_later)
    };
    Kind kind = Kind::answered;
    std::optional<HttpResponse> answer;
    const Route* route = nullptr;  // but for `answered`

    std::optional<std::size_t> body_limit() const {
        return kind == Kind::answered ? std::nullopt : route->body_limit;
    }
    const HttpResponse& fixed() const { return std::get<HttpResponse>(route->handler); }
};

// What an application gives the HTTP layer: one table of routes. Per request the layer runs, once,
// route(): the first step, then the lookup; then the row's handler, and sends what it gives, with
// the decoration applied. Immutable after construction; the layer holds it by shared pointer for
// as long as a connection lives.
class Routes {
  public:
    // Runs before every lookup, on the head: an answer ends the request there (sent as it is,
    // without the decoration); nothing lets it go on, maybe changed.
    using FirstStep = std::function<std::optional<HttpResponse>(HttpRequest&)>;
    // Applied to every answer of a row, the fallback and a 405, fixed ones once at construction.
    using Decoration = std::function<void(HttpResponse&)>;

    struct Table {
        std::vector<Route> rows;
        // For every path no row has, whatever the method; its body is read past.
        Handler fallback;
        FirstStep first_step;
        Decoration decoration;
        // Told of the connections and requests served with this table; none: nobody counts.
        std::shared_ptr<Traffic> traffic = {};
    };

    explicit Routes(Table table);

    // Runs the first step, then finds the row of the request's method and path. A path that
    // rows have, with none of them for the method, is answered 405 with `allow` listing theirs.
    Routed route(HttpRequest& request) const;

    // Runs an immediate row's handler: `routed` is then answered.
    void answer_now(Routed& routed, HttpRequest& request) const;

    // The answer of an awaiting row's handler. The table and `request` outlive the task.
    boost::asio::awaitable<HttpResponse> answer_later(const Routed& routed,
                                                      HttpRequest& request) const;

    // What is told of the traffic, or nullptr.
    Traffic* traffic() const { return traffic_.get(); }
    // Tells of an answer going out, when someone counts.
    void tell_answered(const HttpRequest& request, unsigned status, std::size_t body_bytes) const {
        if (traffic_) traffic_->answered(request, status, body_bytes);
    }

  private:
    // The rows of one path, and what a 405 there allows, e.g. "GET,HEAD".
    struct Path {
        std::string path;
        std::vector<Route> rows;
        std::string allow;
    };

    void decorate(HttpResponse& response) const {
        if (decoration_) decoration_(response);
    }

    std::vector<Path> paths_;
    Route fallback_;
    FirstStep first_step_;
    Decoration decoration_;
    std::shared_ptr<Traffic> traffic_;
};

// 405 Method Not Allowed with an empty body and `allow` listing the methods the path takes.
HttpResponse method_not_allowed(std::string_view allow);

}  // namespace zarn::http
