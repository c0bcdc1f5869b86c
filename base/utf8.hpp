#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::utf8 {

// Describes the first invalid sequence in `bytes`, or nothing when all of it is
// valid UTF-8. The descriptions read "invalid utf-8 sequence of N bytes from
// index I" or "incomplete utf-8 byte sequence from index I", with N the maximal
// subpart of an ill-formed sequence (Unicode chapter 3, D93b).
std::optional<std::string> validate(std::string_view bytes);

bool is_valid(std::string_view bytes);

// `bytes` with every maximal invalid subpart replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace zarn::utf8
