#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace zarn::openrpc {

// One POST of a JSON text through curl: the easy handle, what it sends, and what it has received.
// Callbacks hold its address, so it lives on the heap and is never moved. Not thread-safe: used
// by one thread at a time (the caller while building it, then the multi driver, then the caller).
class CurlTransfer {
  public:
    // A handle set up to POST `body` to `url` with `headers`, which must hold
    // "Content-Type: application/json" and is shared with the other transfers of a client.
    // Null only when curl cannot make a handle.
    static std::unique_ptr<CurlTransfer> post(const std::string& url, std::string body,
                                              std::shared_ptr<curl_slist> headers);

    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return easy_; }

    // Set once by the driver when the transfer has ended.
    void finish(CURLcode result) { result_ = result; }
    CURLcode result() const { return result_; }

    // The status of the last response head, 0 before any.
    long status() const;
    // The transfer was stopped at a response head whose status says failure, so that its body
    // is never read; `status()` names it.
    bool stopped_at_status() const { return stopped_at_status_; }
    // curl's own words on the failure, empty if it left none.
    std::string_view error_detail() const { return error_; }
    // The system's error number behind the last failure, 0 if none.
    long os_errno() const;

    // The body of a 2xx response, as far as it has arrived.
    const std::string& body() const { return response_; }

  private:
    CurlTransfer(CURL* easy, std::string body, std::shared_ptr<curl_slist> headers);

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

    CURL* easy_;
    std::string request_;  // curl reads the body from here, without a copy
    std::shared_ptr<curl_slist> headers_;
    std::string response_;
    char error_[CURL_ERROR_SIZE] = {};
    CURLcode result_ = CURLE_OK;
    bool status_accepted_ = false;
    bool stopped_at_status_ = false;
};

}  // namespace zarn::openrpc
