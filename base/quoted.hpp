#pragma once

#include <string>
#include <string_view>

namespace zarn::base {

// A path in double quotes with control characters, quotes, backslashes and
// bytes that are not UTF-8 escaped, as it appears in log lines and errors.
std::string quoted_path(std::string_view path);
// `text` with the escapes of quoted_path but for double quotes, and without the quotes around
// it: any bytes make one line.
std::string escaped_text(std::string_view text);

}  // namespace zarn::base
