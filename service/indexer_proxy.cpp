/*
 * Builds the state shared by the proxy's handlers and dispatches requests to them by path. new_()
 * pairs the socket path with a backend state that logs its changes, and router() moves that proxy
 * into shared ownership behind the routes. The front-end router asks body_limit() with the head
 * alone, and handle() later picks the handler.
 */
#include "service/indexer_proxy.hpp"

#include <utility>

#include "service/backend_log.hpp"
#include "service/openrpc_document.hpp"
#include "service/paths.hpp"
#include "service/ready.hpp"
#include "service/router.hpp"
#include "service/rpc_proxy.hpp"

namespace zarn::service {

namespace {

using boost::beast::http::verb;

class ProxyRoutes final : public Router {
  public:
    explicit ProxyRoutes(std::shared_ptr<const IndexerProxy> proxy) : proxy_(std::move(proxy)) {}

    // Must agree with handle(): the one route that reads a body asks for it here. A GET of "/rpc"
    // gets no limit, since it ends in a 405 whatever its body.
    std::optional<std::size_t> body_limit(const HttpRequest& head) const override {
        if (head.method == verb::post && head.path() == "/rpc") return rpc_body_limit;
        return std::nullopt;
    }

    boost::asio::awaitable<HttpResponse> handle(HttpRequest& request) const override {
        const std::string_view path = request.path();
        if (path == "/rpc") {
            if (request.method != verb::post) co_return method_not_allowed("POST");
            // The handler takes the pointer by value, so its coroutine holds its own reference to
            // the proxy while it is suspended.
            co_return co_await handle_rpc(proxy_, request);
        }
        if (path == "/ready") {
            if (request.method != verb::get && request.method != verb::head)
                co_return method_not_allowed("GET,HEAD");
            co_return co_await handle_ready(proxy_);
        }
        if (path == "/openrpc.json") {
            if (request.method != verb::get && request.method != verb::head)
                co_return method_not_allowed("GET,HEAD");
            co_return handle_openrpc(*proxy_);
        }
        HttpResponse none;
        none.status = 404;
        co_return none;
    }

  private:
    std::shared_ptr<const IndexerProxy> proxy_;
};

}  // namespace

IndexerProxy IndexerProxy::new_() {
    std::string path = service::backend_socket_path();
    // The logger needs the path, so it is built before the return below moves the path away.
    auto state = std::make_shared<BackendState>(backend_change_logger(path));
    return IndexerProxy{std::move(path), std::move(state)};
}

std::shared_ptr<const Router> IndexerProxy::router(IndexerProxy proxy) {
    return std::make_shared<const ProxyRoutes>(
        std::make_shared<const IndexerProxy>(std::move(proxy)));
}

}  // namespace zarn::service
