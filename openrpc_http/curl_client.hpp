#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "openrpc_http/curl_transfer.hpp"

namespace zarn::openrpc {

// How an HttpClient carries its requests. Whatever is not set here is curl's default.
struct HttpClientSettings {
    // Limit on a whole call, connecting included; zero for none. Running out gives Timeout.
    std::chrono::milliseconds timeout{0};
    // Limit on name resolution and connecting; zero for curl's default (300 s).
    std::chrono::milliseconds connect_timeout{0};
    // Redirects are followed only when asked, at most `max_redirects` of them (-1: no limit);
    // 307 and 308 repeat the POST, 301 to 303 turn it into a GET as browsers do.
    bool follow_redirects = false;
    long max_redirects = 10;
    // Proxy URL. Unset: curl's default, the http_proxy family of environment variables. Empty:
    // no proxy, whatever the environment says.
    std::optional<std::string> proxy;
    // Further request headers, "Name: value" each, sent after "Content-Type".
    std::vector<std::string> headers;
    // Runs last on the handle of every transfer, for any other curl option; may be called from
    // several threads at once. It must leave the URL, the body, the header list, the callbacks
    // and CURLOPT_PRIVATE alone.
    std::function<void(CURL*)> configure;
};

// The HTTP client that HTTP transports send their calls through, shared between
// them by std::shared_ptr. Immutable once made, so any number of calls on any threads may use
// one client at once. Each call runs on the curl driver of its caller's io_context.
class HttpClient {
  public:
    explicit HttpClient(HttpClientSettings settings = {});

    static std::shared_ptr<HttpClient> create(HttpClientSettings settings = {}) {
        return std::make_shared<HttpClient>(std::move(settings));
    }

    const HttpClientSettings& settings() const { return settings_; }

    // A transfer that posts `body` to `url` with "Content-Type: application/json", configured
    // by these settings. Null only when curl cannot make a handle.
    std::unique_ptr<CurlTransfer> post_json(const std::string& url, std::string body) const;

  private:
    HttpClientSettings settings_;
    std::shared_ptr<curl_slist> headers_;  // built once, read by every transfer
};

}  // namespace zarn::openrpc
