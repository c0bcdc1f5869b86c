#include "service/backend_log.hpp"

#include "base/quoted.hpp"
#include "service/logging.hpp"

namespace zarn::service {

std::string backend_change_message(std::string_view socket_path, bool up, std::string_view detail) {
    const std::string where = base::quoted_path(socket_path);
    if (up) return "Backend available again at " + where;
    return "Backend unavailable at " + where + ": " +
           base::escaped_cut(detail, backend_detail_limit, false);
}

frontend::BackendState::Report backend_change_logger(const std::string& socket_path) {
    return [path = socket_path](bool up, std::string_view detail) {
        const std::string message = backend_change_message(path, up, detail);
        if (up) {
            logging::info(message);
        } else {
            logging::warn(message);
        }
    };
}

}  // namespace zarn::service
