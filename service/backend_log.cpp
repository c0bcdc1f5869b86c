#include "service/backend_log.hpp"

#include "base/quoted.hpp"
#include "service/logging.hpp"

namespace zarn::service {

std::string backend_change_message(std::string_view socket_path, bool up, std::string_view detail) {
    const std::string where = base::quoted_path(socket_path);
    if (up) return "Backend available again at " + where;
    std::size_t cut = detail.size();
    if (cut > backend_detail_limit) {
        cut = backend_detail_limit;
        // Not inside a UTF-8 sequence, which would show as bytes escaped one by one.
        while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string message = "Backend unavailable at " + where + ": ";
    message += base::escaped_text(detail.substr(0, cut));
    if (cut < detail.size()) {
        message += "... (" + std::to_string(detail.size() - cut) + " more bytes)";
    }
    return message;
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
