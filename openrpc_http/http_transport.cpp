#include "openrpc_http/http_transport.hpp"

namespace zarn::openrpc {

namespace {

class HttpPoster : public EnvelopePoster {
  public:
    HttpPoster(std::string url, std::shared_ptr<HttpClient> client)
        : url_(std::move(url)), client_(std::move(client)) {}

    boost::asio::awaitable<RpcResult<json::Value>> post(std::string envelope) const override {
        return post_envelope_http(client_, url_, std::move(envelope));
    }

  private:
    std::string url_;
    std::shared_ptr<HttpClient> client_;
};

}  // namespace

std::unique_ptr<OpenRpcTransport> new_http_transport(std::string url,
                                                     std::shared_ptr<HttpClient> client) {
    return std::make_unique<OpenRpcTransport>(
        std::make_shared<const HttpPoster>(std::move(url), std::move(client)));
}

}  // namespace zarn::openrpc
