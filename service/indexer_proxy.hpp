#pragma once

#include <memory>
#include <string>

namespace zarn::service {

class Router;

// State shared by the "/rpc" and "/openrpc.json" handlers; immutable after start.
struct IndexerProxy {
    std::string backend_socket_path;  // bytes as the OS takes them

    // Computes the backend socket path from HOME or the password database.
    static IndexerProxy new_();

    // Shares `proxy` and returns a sub-router of exactly two routes: POST "/rpc"
    // to handle_rpc and GET (and HEAD) "/openrpc.json" to handle_openrpc, with
    // 405 for other methods there. Other paths are not its business and get an
    // empty 404.
    static std::shared_ptr<const Router> router(IndexerProxy proxy);
};

}  // namespace zarn::service
