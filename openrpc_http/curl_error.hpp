#pragma once

#include <curl/curl.h>

#include <string_view>

#include "openrpc/error.hpp"

namespace zarn::openrpc {

// Converts a failed transfer into the transport's error. A time-out anywhere (curl's own, or the
// system's ETIMEDOUT behind any failure) gives Timeout; else a failure to connect or to resolve a
// name gives ConnectionError; everything else HttpError. The message is curl's text: `detail`
// (the transfer's error buffer) when it says anything, else curl's description of `code`.
OpenRpcError curl_failure(CURLcode code, long os_errno, std::string_view detail);

}  // namespace zarn::openrpc
