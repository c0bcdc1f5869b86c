#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frontend/backend_state.hpp"
#include "http/router.hpp"

namespace zarn::frontend {

// State shared by the "/rpc", "/ready" and "/openrpc.json" handlers; immutable after start but
// for the backend's state.
struct IndexerProxy {
    std::string backend_socket_path;  // bytes as the OS takes them
    // Counts the outcome of every backend call; shared by every copy. Tells nobody of a change
    // unless given a report.
    std::shared_ptr<BackendState> backend_state = std::make_shared<BackendState>();

    // What tells of the changes of the backend's state, given the backend socket path. The
    // front end logs nothing itself: the process that runs it decides where the changes go.
    using ReportFor = std::function<BackendState::Report(const std::string& socket_path)>;

    // Computes the backend socket path from HOME or the password database; the changes of the
    // backend's state go to `report_for(path)`, or nowhere without it.
    static IndexerProxy new_(const ReportFor& report_for = {});

    // Shares `proxy` and returns a sub-router of exactly three routes: POST "/rpc" to
    // handle_rpc, GET (and HEAD) "/ready" to handle_ready and "/openrpc.json" to
    // handle_openrpc, with 405 for other methods there. Other paths are not its business and
    // get an empty 404.
    static std::shared_ptr<const http::Router> router(IndexerProxy proxy);
};

}  // namespace zarn::frontend
