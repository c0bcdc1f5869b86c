#pragma once

#include <ctime>
#include <string_view>

namespace zarn::http {

// The current time in HTTP date format ("Tue, 15 Dec 2026 09:42:01 GMT"),
// formatted at most once a second per thread. Valid until the next call on the
// same thread.
std::string_view http_date_now();

// Formats `t` into `out` (29 characters); for tests.
std::string_view format_http_date(std::time_t t, char (&out)[32]);

}  // namespace zarn::http
