#include "openrpc_http/curl_global.hpp"

#include <curl/curl.h>

namespace zarn::openrpc {

void curl_global_once() {
    // A function-local static: initialised by exactly one thread, the others wait for it.
    [[maybe_unused]] static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace zarn::openrpc
