/*
 * Formats the HTTP date and keeps the last result per thread, so that calls within the same second
 * return the same text without formatting it again.
 */
#include "http/date.hpp"

#include <cstdio>

namespace zarn::http {

std::string_view format_http_date(std::time_t t, char (&out)[32]) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    // `tm_wday` and `tm_mon` count from 0 and so index the tables directly, while `tm_year` counts
    // from 1900: 126 prints as 2026.
    int n = std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                          tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
    return std::string_view(out, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string_view http_date_now() {
    thread_local std::time_t cached_second = -1;
    thread_local char text[32];
    // A view into `text`, so a later formatting overwrites what earlier callers still hold.
    thread_local std::string_view cached;
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        cached = format_http_date(now, text);
        cached_second = now;
    }
    return cached;
}

}  // namespace zarn::http
