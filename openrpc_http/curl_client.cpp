/*
 * Prepares JSON POST transfers that share one header list. The list is built once, in the
 * constructor, after libcurl is initialised; each post_json call hands it to a new transfer and
 * then applies the settings to that transfer's handle. Transfers are only configured here, and the
 * caller receives them to run.
 */
#include "openrpc_http/curl_client.hpp"

#include "openrpc_http/curl_global.hpp"

namespace zarn::openrpc {

namespace {

std::shared_ptr<curl_slist> header_list(const std::vector<std::string>& extra) {
    curl_global_once();
    std::shared_ptr<curl_slist> list(nullptr, &curl_slist_free_all);
    auto append = [&list](const char* line) {
        // A failed append returns null and leaves the list as it was, so that one header is
        // dropped and the others still go in.
        curl_slist* grown = curl_slist_append(list.get(), line);
        // The first append makes the list; later ones return the same head.
        if (grown && !list) list.reset(grown, &curl_slist_free_all);
    };
    append("Content-Type: application/json");
    // curl would otherwise hold back bodies over 1 KiB for a "100 Continue" that few servers
    // send, for a second each time.
    append("Expect:");
    for (const auto& line : extra) append(line.c_str());
    return list;
}

}  // namespace

// settings_ is declared before headers_, so it already holds the moved settings when header_list
// reads the extra headers from it.
HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::move(settings)), headers_(header_list(settings_.headers)) {}

std::unique_ptr<CurlTransfer> HttpClient::post_json(const std::string& url,
                                                    std::string body) const {
    auto transfer = CurlTransfer::post(url, std::move(body), headers_);
    if (!transfer) return nullptr;
    CURL* easy = transfer->handle();
    if (settings_.timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    if (settings_.connect_timeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(settings_.connect_timeout.count()));
    }
    if (settings_.follow_redirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings_.max_redirects);
    }
    if (settings_.proxy) curl_easy_setopt(easy, CURLOPT_PROXY, settings_.proxy->c_str());
    if (settings_.configure) settings_.configure(easy);
    return transfer;
}

}  // namespace zarn::openrpc
