#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frontend/backend_state.hpp"
#include "frontend/call_record.hpp"
#include "frontend/service_metrics.hpp"

namespace zarn::frontend {

// State shared by the "/rpc", "/ready", "/openrpc.json" and "/metrics" handlers
// (frontend/front_end_routes.hpp); immutable after start but for the backend's state.
struct IndexerProxy {
    std::string backend_socket_path;  // bytes as the OS takes them
    // Counts the outcome of every backend call; shared by every copy. Tells nobody of a change
    // unless given a report.
    std::shared_ptr<BackendState> backend_state = std::make_shared<BackendState>();
    // The service's figures, which "/metrics" shows; shared by every copy.
    std::shared_ptr<ServiceMetrics> metrics = std::make_shared<ServiceMetrics>();
    // Told of every POST /rpc that reaches its handler, once, as it ends; empty: nobody listens.
    // What it throws is dropped.
    std::function<void(const CallRecord&)> on_call = {};

    // What tells of the changes of the backend's state, given the backend socket path. The
    // front end logs nothing itself: the process that runs it decides where the changes go.
    using ReportFor = std::function<BackendState::Report(const std::string& socket_path)>;

    // Computes the backend socket path from HOME or the password database; the changes of the
    // backend's state go to `report_for(path)`, or nowhere without it.
    static IndexerProxy from_environment(const ReportFor& report_for = {});
};

}  // namespace zarn::frontend
