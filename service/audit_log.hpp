#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "frontend/call_record.hpp"

namespace zarn::service {

// Longest part of the params an audit line carries: enough to name what a call acts on, while a
// body may hold megabytes of documents.
inline constexpr std::size_t audit_params_limit = 200;
// Longest part of the method, the id and each header value, which come from the client (or the
// proxy in front): as long as a refusal's line allows.
inline constexpr std::size_t audit_value_limit = 256;

// The message of one proxied call:
//   audit <method> <params> id=<id> user=<user> client=<address> -> <outcome> <ms> ms
// where the params and the id are the JSON as the body wrote them, the user is X-Remote-User and
// the address the first of X-Forwarded-For, else X-Real-IP ("-" for a value absent or empty),
// and the outcome is "result", "error <code>" or "backend unavailable", with the backend's time
// to a tenth of a millisecond. A call refused before it reached the backend ends "-> refused",
// without a time. Each value is escaped to one line and cut (audit_params_limit,
// audit_value_limit) as the other lines' values are.
std::string audit_message(const frontend::CallRecord& call);

// Whether a call gets a line: one of a method that changes or removes data or stops the server,
// or of any method the discovery document does not have (frontend/known_methods.hpp); not a body
// refused before it named a method, which asked for nothing.
bool is_audited(const frontend::CallRecord& call);

// What the front end tells of each call: logs the audited ones at INFO.
std::function<void(const frontend::CallRecord&)> audit_logger();

}  // namespace zarn::service
