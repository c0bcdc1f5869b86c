#pragma once

#include "http/message.hpp"

// The cross-origin policy, the outermost layer of the front end: any origin may
// call every route, without credentials.
namespace zarn::frontend {

// The answer to every OPTIONS request, whatever its path or headers: 200, empty
// body, the two headers of every response plus the allowed methods and headers.
http::HttpResponse cors_preflight();

// Adds the headers every other response carries. `access-control-allow-origin`
// replaces one of the same name; `vary` goes beside any the handler set.
void add_cors_headers(http::HttpResponse& response);

}  // namespace zarn::frontend
