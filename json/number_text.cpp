#include "json/number_text.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace zarn::json {

namespace {

// Decimal order of magnitude of a valid JSON number text: the value lies in
// [10^(m-1), 10^m). Only its sign matters, so the exponent saturates.
std::int64_t decimal_magnitude(std::string_view text) {
    std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    std::int64_t magnitude = 0;
    bool seen_nonzero = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (text[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (seen_nonzero) continue;
            if (text[i] != '0') {
                seen_nonzero = true;
            } else {
                --magnitude;
            }
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        std::int64_t exponent = 0;
        for (; i < text.size(); ++i) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

std::optional<double> number_text_to_double(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc()) return value;
    // std::from_chars reports overflow and underflow alike and leaves the value alone.
    if (ec == std::errc::result_out_of_range && decimal_magnitude(text) <= 0) {
        return !text.empty() && text[0] == '-' ? -0.0 : 0.0;
    }
    return std::nullopt;
}

bool is_integer_text(std::string_view text) {
    return text.find_first_of(".eE") == std::string_view::npos;
}

}  // namespace zarn::json
