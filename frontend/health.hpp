#pragma once

#include "http/message.hpp"

namespace zarn::frontend {

// The liveness probe of "/health": 200 with `{"status":"ok"}`. It asks neither
// the backend nor any state, so it says only that the front end is serving.
http::HttpResponse health();

}  // namespace zarn::frontend
