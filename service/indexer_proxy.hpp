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
};

}  // namespace zarn::service
