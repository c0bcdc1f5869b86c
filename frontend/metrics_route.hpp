#pragma once

#include <memory>

#include "frontend/indexer_proxy.hpp"
#include "http/message.hpp"

namespace zarn::frontend {

// GET "/metrics": the service's figures, the backend's state and the process's, in Prometheus'
// text format, read now; never cached.
http::HttpResponse handle_metrics(const IndexerProxy& proxy);

}  // namespace zarn::frontend
