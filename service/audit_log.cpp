#include "service/audit_log.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/quoted.hpp"
#include "frontend/known_methods.hpp"
#include "http/message.hpp"
#include "service/logging.hpp"

namespace zarn::service {

namespace {

using Outcome = frontend::CallRecord::Outcome;

// A value as the line shows it: "-" when there is none.
std::string shown(std::string_view value, std::size_t limit) {
    return value.empty() ? "-" : base::escaped_cut(value, limit, false);
}

// Who the front says the client is: the first address of X-Forwarded-For, else X-Real-IP.
std::string_view client_of(const http::Headers& headers) {
    if (auto forwarded = headers.find("x-forwarded-for")) {
        const std::string_view first = http::first_list_member(*forwarded);
        if (!first.empty()) return first;
    }
    return http::trim_ows(headers.find("x-real-ip").value_or(""));
}

std::string outcome_text(const frontend::CallRecord& call) {
    switch (call.outcome) {
        case Outcome::result:
            return "result";
        case Outcome::error:
            return "error " + std::to_string(call.error_code);
        case Outcome::backend_unavailable:
            return "backend unavailable";
        case Outcome::refused:
            break;
    }
    return "refused";
}

std::string milliseconds(std::chrono::steady_clock::duration time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  std::chrono::duration<double, std::milli>(time).count());
    return text;
}

}  // namespace

std::string audit_message(const frontend::CallRecord& call) {
    const http::Headers& headers = call.request.headers;
    std::string message =
        "audit " + shown(call.method, audit_value_limit) + ' ' +
        shown(call.params_json, audit_params_limit) +
        " id=" + shown(call.id_json, audit_value_limit) +
        " user=" + shown(headers.find("x-remote-user").value_or(""), audit_value_limit) +
        " client=" + shown(client_of(headers), audit_value_limit) + " -> " + outcome_text(call);
    if (call.outcome != Outcome::refused) message += ' ' + milliseconds(call.backend_time) + " ms";
    return message;
}

bool is_audited(const frontend::CallRecord& call) {
    if (call.outcome == Outcome::refused && call.method.empty()) return false;
    return frontend::is_audited_method(call.method);
}

std::function<void(const frontend::CallRecord&)> audit_logger() {
    return [](const frontend::CallRecord& call) {
        if (is_audited(call)) logging::info(audit_message(call));
    };
}

}  // namespace zarn::service
