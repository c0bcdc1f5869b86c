#include "openrpc_http/curl_transfer.hpp"

#include <algorithm>

namespace zarn::openrpc {

namespace {

// A declared length is only a hint for the first allocation; the body may still grow past it.
constexpr curl_off_t max_reserve = 16 << 20;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Heads that curl may answer itself with a further request (a redirect it follows, an
// authentication challenge it meets), so that they cannot be judged at their end: their body,
// if curl passes it on, or the end of the transfer shows which head was the last.
bool may_be_followed(long status) { return status / 100 == 3 || status == 401 || status == 407; }

bool is_head_end(std::string_view line) { return line == "\r\n" || line == "\n"; }

}  // namespace

std::unique_ptr<CurlTransfer> CurlTransfer::post(const std::string& url, std::string body,
                                                 std::shared_ptr<curl_slist> headers) {
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    std::unique_ptr<CurlTransfer> transfer(
        new CurlTransfer(easy, std::move(body), std::move(headers)));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    return transfer;
}

CurlTransfer::CurlTransfer(CURL* easy, std::string body, std::shared_ptr<curl_slist> headers)
    : easy_(easy), request_(std::move(body)), headers_(std::move(headers)) {
    // Signals are the process's business; curl must not use them for its name look-ups.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.size()));
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_.get());
    // A proxy's answer to CONNECT is not the server's response head.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
}

CurlTransfer::~CurlTransfer() { curl_easy_cleanup(easy_); }

long CurlTransfer::status() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

long CurlTransfer::os_errno() const {
    long number = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &number);
    return number;
}

std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    if (!is_head_end({data, n})) return n;
    const long status = transfer.status();
    transfer.status_accepted_ = is_success(status);
    if (transfer.status_accepted_) {
        curl_off_t length = -1;
        curl_easy_getinfo(transfer.easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0) transfer.response_.reserve(std::min(length, max_reserve));
        return n;
    }
    // Interim heads (1xx) precede the final one.
    if (status < 200 || may_be_followed(status)) return n;
    // Stopping here leaves the body unread, however long it is or however late it comes.
    transfer.stopped_at_status_ = true;
    return 0;
}

std::size_t CurlTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    if (!transfer.status_accepted_) {
        if (!is_success(transfer.status())) {
            transfer.stopped_at_status_ = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer.status_accepted_ = true;
    }
    transfer.response_.append(data, n);
    return n;
}

}  // namespace zarn::openrpc
