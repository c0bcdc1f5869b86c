/*
 * Sends three exact paths to their handlers and sets up the state those handlers share. new_
 * creates that state, router moves it into one shared const object, and the file's own router
 * class hands that object to the handlers. Within a known path the method is checked before any
 * handler runs.
 */
#include "frontend/indexer_proxy.hpp"

#include <utility>

#include "base/paths.hpp"
#include "frontend/openrpc_document.hpp"
#include "frontend/ready.hpp"
#include "frontend/rpc_proxy.hpp"
#include "http/router.hpp"

namespace zarn::frontend {

namespace {

using boost::beast::http::verb;

// Wraps a finished response in a task, so that plain answers fit the awaitable handle returns.
// Taking it by value keeps it in the coroutine frame until the task runs.
boost::asio::awaitable<http::HttpResponse> answered(http::HttpResponse response) {
    co_return response;
}

class ProxyRoutes final : public http::Router {
  public:
    explicit ProxyRoutes(std::shared_ptr<const IndexerProxy> proxy) : proxy_(std::move(proxy)) {}

    std::optional<std::size_t> body_limit(const http::HttpRequest& head) const override {
        // Matches the one case handle passes to handle_rpc; a GET here gets no limit and then a
        // 405.
        if (head.method == verb::post && head.path() == "/rpc") return rpc_body_limit;
        return std::nullopt;
    }

    // Not a task of its own: it hands back the route's task, or one that only yields the answer.
    boost::asio::awaitable<http::HttpResponse> handle(http::HttpRequest& request) const override {
        const std::string_view path = request.path();
        if (path == "/rpc") {
            if (request.method != verb::post) return answered(http::method_not_allowed("POST"));
            // The task shares ownership of the proxy but holds the request by reference, so the
            // request must outlive it.
            return handle_rpc(proxy_, request);
        }
        if (path == "/ready") {
            if (request.method != verb::get && request.method != verb::head)
                return answered(http::method_not_allowed("GET,HEAD"));
            return handle_ready(proxy_);
        }
        if (path == "/openrpc.json") {
            if (request.method != verb::get && request.method != verb::head)
                return answered(http::method_not_allowed("GET,HEAD"));
            return answered(handle_openrpc(*proxy_));
        }
        http::HttpResponse none;
        none.status = 404;
        return answered(std::move(none));
    }

  private:
    std::shared_ptr<const IndexerProxy> proxy_;
};

}  // namespace

IndexerProxy IndexerProxy::new_(const ReportFor& report_for) {
    std::string path = base::backend_socket_path();
    // An empty std::function throws when called, hence the null report instead. The path is read
    // here before the next line moves it away.
    auto state = std::make_shared<BackendState>(report_for ? report_for(path) : nullptr);
    return IndexerProxy{std::move(path), std::move(state)};
}

std::shared_ptr<const http::Router> IndexerProxy::router(IndexerProxy proxy) {
    return std::make_shared<const ProxyRoutes>(
        std::make_shared<const IndexerProxy>(std::move(proxy)));
}

}  // namespace zarn::frontend
