#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::base {

// A path in double quotes with control characters, quotes, backslashes and
// bytes that are not UTF-8 escaped, as it appears in log lines and errors.
std::string quoted_path(std::string_view path);
// `text` with the escapes of quoted_path but for double quotes, and without the quotes around
// it: any bytes make one line.
std::string escaped_text(std::string_view text);
// What a log line shows of a value that may be huge: at most `limit` bytes of `text`, never cut
// inside a UTF-8 sequence, escaped as by escaped_text (quoted as by quoted_path when `quoted`),
// then "... (N more bytes)" for the bytes left out.
std::string escaped_cut(std::string_view text, std::size_t limit, bool quoted);

}  // namespace zarn::base
