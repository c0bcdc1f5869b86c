#include "json/value_builder.hpp"

#include "json/number_text.hpp"
#include "json/parse_fault.hpp"

namespace zarn::json {

bool ValueBuilder::int64(std::int64_t i, std::string_view s) {
    // The parser reports every integer that fits as int64; only negative ones
    // stay signed. "-0" is no negative integer; as a double it keeps its sign.
    if (i < 0) {
        stack_.push_int64(i);
    } else if (i > 0) {
        stack_.push_uint64(static_cast<std::uint64_t>(i));
    } else {
        char first = number_.empty() ? (s.empty() ? '0' : s[0]) : number_[0];
        if (first == '-') {
            stack_.push_double(-0.0);
        } else {
            stack_.push_uint64(0);
        }
    }
    number_.clear();
    return true;
}

bool ValueBuilder::uint64(std::uint64_t u, std::string_view) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
}

bool ValueBuilder::double_text(std::string_view s, boost::json::error_code& ec) {
    std::string_view text = s;
    if (!number_.empty()) {
        number_.append(s);
        text = number_;
    }
    auto value = number_text_to_double(text);
    number_.clear();
    if (!value) {
        ec = make_error_code(HandlerFault::number_out_of_range);
        return false;
    }
    stack_.push_double(*value);
    return true;
}

}  // namespace zarn::json
