#pragma once

#include <optional>
#include <string_view>

// Conversions of JSON number texts, as the reader hands them over.
namespace zarn::json {

// The correctly rounded double of a JSON number text, or nothing when its
// magnitude overflows to infinity. Values too small for a double become a
// zero of the same sign.
std::optional<double> number_text_to_double(std::string_view text);

// True for texts without fraction and exponent ("1", "-7"; not "1.0", "1e0").
bool is_integer_text(std::string_view text);

}  // namespace zarn::json
