/*
 * Sorts a failed curl transfer into a timeout, connection or HTTP error and picks its message
 * text.
 */
#include "openrpc_http/curl_error.hpp"

#include <cerrno>
#include <string>

namespace zarn::openrpc {

namespace {

bool is_timeout(CURLcode code, long os_errno) {
    return code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
}

bool is_connect_failure(CURLcode code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_RESOLVE_PROXY;
}

}  // namespace

OpenRpcError curl_failure(CURLcode code, long os_errno, std::string_view detail) {
    // Trimmed before the empty test, so a detail of nothing but line breaks falls back to curl's
    // description.
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r'))
        detail.remove_suffix(1);
    std::string message =
        detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
    // Tested first: CURLE_COULDNT_CONNECT with ETIMEDOUT is a timeout, not a connection error.
    if (is_timeout(code, os_errno)) return OpenRpcError::timeout(std::move(message));
    if (is_connect_failure(code)) return OpenRpcError::connection_error(std::move(message));
    return OpenRpcError::http_error(std::move(message));
}

}  // namespace zarn::openrpc
