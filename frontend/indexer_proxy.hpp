#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frontend/backend_state.hpp"
#include "frontend/call_record.hpp"

namespace zarn::frontend {

// State shared by the "/rpc", "/ready" and "/openrpc.json" handlers
// (frontend/front_end_routes.hpp); immutable after start but for the backend's state.
struct IndexerProxy {
    std::string backend_socket_path;  // bytes as the OS takes them
    // Counts the outcome of every backend call; shared by every copy. Tells nobody of a change
    // unless given a report.
    std::shared_ptr<BackendState> backend_state = std::make_shared<BackendState>();
    // Told of every POST "/rpc" as it ends; empty: nobody listens. Like the backend's changes,
    // where the calls go is for the process that runs the front end to decide.
    std::function<void(const CallRecord&)> on_call;

    // What tells of the changes of the backend's state, given the backend socket path. The
    // front end logs nothing itself: the process that runs it decides where the changes go.
    using ReportFor = std::function<BackendState::Report(const std::string& socket_path)>;

    // Computes the backend socket path from HOME or the password database; the changes of the
    // backend's state go to `report_for(path)`, or nowhere without it.
    static IndexerProxy from_environment(const ReportFor& report_for = {});
};

}  // namespace zarn::frontend
