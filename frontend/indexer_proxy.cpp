/*
 * Builds the proxy's state from the process environment; `path` is moved last, because
 * `report_for` needs it first.
 */
#include "frontend/indexer_proxy.hpp"

#include <utility>

#include "base/paths.hpp"

namespace zarn::frontend {

IndexerProxy IndexerProxy::from_environment(const ReportFor& report_for) {
    std::string path = base::backend_socket_path();
    auto state = std::make_shared<BackendState>(report_for ? report_for(path) : nullptr);
    return IndexerProxy{std::move(path), std::move(state)};
}

}  // namespace zarn::frontend
