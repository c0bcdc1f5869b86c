#pragma once

#include <string_view>

namespace zarn::base {

// Writes all of `data` to `fd` in as few write(2) calls as the kernel allows, so that a line
// written by one call is never interleaved with another thread's. Gives up silently when the
// descriptor fails: its callers (logs, reports on standard error) have nowhere else to report.
void write_all(int fd, std::string_view data);

}  // namespace zarn::base
