#include "http/router.hpp"

namespace zarn::http {

HttpResponse method_not_allowed(std::string_view allow) {
    HttpResponse response;
    // Room for the CORS headers added on the way out.
    response.headers.reserve(3);
    response.status = 405;
    response.add_header("allow", std::string(allow));
    return response;
}

}  // namespace zarn::http
