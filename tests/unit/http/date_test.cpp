/*
 * Checks that format_http_date turns Unix seconds into HTTP's GMT date text, the epoch included.
 */
#include "http/date.hpp"

#include <gtest/gtest.h>

namespace zarn::http {
namespace {

TEST(HttpDate, Format) {
    char buffer[32];
    EXPECT_EQ(format_http_date(1797325523, buffer), "Tue, 15 Dec 2026 09:05:23 GMT");
    EXPECT_EQ(format_http_date(0, buffer), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace zarn::http
