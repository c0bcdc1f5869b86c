#pragma once

#include "service/http_message.hpp"

namespace zarn::service {

// The liveness probe of "/health": 200 with `{"status":"ok"}`. It asks neither
// the backend nor any state, so it says only that the front end is serving.
HttpResponse health();

}  // namespace zarn::service
