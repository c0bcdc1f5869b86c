/*
 * Turns a refused cross-origin request into one warning line that names the headers it was judged
 * on and the setting that would admit it. The logger builds the text through the message function
 * and hands it to the log at WARN.
 */
#include "service/origin_log.hpp"

#include "base/quoted.hpp"
#include "service/logging.hpp"

namespace zarn::service {

namespace {

// An absent header gives a bare "none"; a present one, even if empty, goes through the escaping
// and the length cut.
std::string shown(std::optional<std::string_view> value) {
    return value ? base::escaped_cut(*value, refused_value_limit, true) : "none";
}

}  // namespace

std::string origin_refusal_message(const frontend::OriginHeaders& refused, bool last) {
    const std::string setting(frontend::trusted_origins_variable);
    std::string message = "Refused a cross-origin request ";
    message += refused.origin ? "from " + shown(refused.origin) : "without Origin";
    if (refused.sec_fetch_site) {
        message += " (Sec-Fetch-Site " + shown(refused.sec_fetch_site) + "): ";
        // Without an Origin there is no value to list, so the advice narrows to "*".
        message += refused.origin ? "add the origin to " + setting + " to admit it"
                                  : "only \"*\" in " + setting + " admits it";
    } else {
        message += " (Host " + shown(refused.host) + ", X-Forwarded-Host " +
                   shown(refused.forwarded_host) +
                   "): pass the Host with its port or set X-Forwarded-Host at the reverse proxy, "
                   "or add the origin to " +
                   setting;
    }
    if (last) {
        message += " (the " + std::to_string(frontend::RefusedOrigins::limit) +
                   "th origin refused: refusals from further origins are not logged)";
    }
    return message;
}

frontend::RefusedOrigins::Report origin_refusal_logger() {
    // Captures nothing, so the report stays valid after this function returns.
    return [](const frontend::OriginHeaders& refused, bool last) {
        logging::warn(origin_refusal_message(refused, last));
    };
}

}  // namespace zarn::service
