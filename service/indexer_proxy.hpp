#pragma once

#include <memory>
#include <string>

#include "service/backend_state.hpp"

namespace zarn::service {

class Router;

// State shared by the "/rpc", "/ready" and "/openrpc.json" handlers; immutable after start but
// for the backend's state.
struct IndexerProxy {
    std::string backend_socket_path;  // bytes as the OS takes them
    // Counts the outcome of every backend call; shared by every copy. Tells nobody of a change
    // unless given a report.
    std::shared_ptr<BackendState> backend_state = std::make_shared<BackendState>();

    // Computes the backend socket path from HOME or the password database; the changes of the
    // backend's state are logged.
    static IndexerProxy new_();

    // Shares `proxy` and returns a sub-router of exactly three routes: POST "/rpc" to
    // handle_rpc, GET (and HEAD) "/ready" to handle_ready and "/openrpc.json" to
    // handle_openrpc, with 405 for other methods there. Other paths are not its business and
    // get an empty 404.
    static std::shared_ptr<const Router> router(IndexerProxy proxy);
};

}  // namespace zarn::service
