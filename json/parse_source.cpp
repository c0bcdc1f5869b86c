#include "json/parse_source.hpp"

namespace zarn::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Zeros every exponent's digits. Strings are passed over whole, so a digit inside one stays; up
// to where the parser would find the text faulty this tells strings as the parser does, and past
// that point the stand-in's bytes make no difference: faults are described from the text itself.
void zero_exponents(std::string& text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped byte never ends the string
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if ((c == 'e' || c == 'E') && i > 0 && is_digit(text[i - 1])) {
            std::size_t j = i + 1;
            if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
            for (; j < text.size() && is_digit(text[j]); ++j) text[j] = '0';
            i = j - 1;
        }
    }
}

}  // namespace

bool ParseSource::read_again_after(boost::json::error_code ec) {
    // On the stand-in only a number of more than INT_MAX digits overflows the parser's count:
    // that one stays refused.
    if (ec != boost::json::error::exponent_overflow || parsed_.data() != text_.data()) {
        return false;
    }
    stand_in_.assign(text_);
    zero_exponents(stand_in_);
    parsed_ = stand_in_;
    return true;
}

}  // namespace zarn::json
