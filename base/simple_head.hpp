#pragma once

// The simplest form of the field lines of an HTTP/1.1 head, which the HTTP layer (requests) and
// the backend transport (replies) read without Beast's general parser: `token ":" OWS value OWS
// CRLF`, the value printable ASCII and tabs. A reader built on this takes a head only when every
// line of it has that form and its framing is one it is sure of, and leaves any other head to
// Beast whole, so that what either gives for a head is what Beast gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace zarn::base {

namespace simple_head_detail {

constexpr std::array<bool, 256> token_chars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Beast takes obs-text too; a head that has any is not simple.
constexpr std::array<bool, 256> text_chars = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7f; ++c) table[static_cast<std::size_t>(c)] = true;
    table['\t'] = true;
    return table;
}();

}  // namespace simple_head_detail

// Whether `c` may be part of a token (a method, a field name).
inline bool is_token_char(char c) {
    return simple_head_detail::token_chars[static_cast<unsigned char>(c)];
}

// Whether `c` may be part of a simple field value or reason phrase.
inline bool is_text_char(char c) {
    return simple_head_detail::text_chars[static_cast<unsigned char>(c)];
}

// Whether `text`, which holds no control byte but tabs, is `lower` (lower-case letters, digits
// and '-') without regard to case. Setting bit 5 lower-cases a letter and leaves digits and '-'
// as they are; among the bytes `text` may hold, only a letter's upper case shares a lower-case
// letter's value so.
inline bool equals_lower(std::string_view text, std::string_view lower) {
    const std::size_t size = text.size();
    if (size != lower.size()) return false;
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if ((text[i] | 0x20) != lower[i]) return false;
        }
        return true;
    }
    constexpr std::uint64_t case_bits = 0x2020'2020'2020'2020;
    const auto word = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    // Whole words, the last one overlapping the one before it.
    for (std::size_t i = 0; i + 8 < size; i += 8) {
        if ((word(text.data() + i) | case_bits) != word(lower.data() + i)) return false;
    }
    return (word(text.data() + size - 8) | case_bits) == word(lower.data() + size - 8);
}

// Where a field's name and value lie in the head. Left unset until read, so that an array of them
// for a whole head costs nothing.
struct SimpleField {
    const char* name_data;
    std::size_t name_size;
    const char* value_data;  // without the white space around it
    std::size_t value_size;

    std::string_view name() const { return {name_data, name_size}; }
    std::string_view value() const { return {value_data, value_size}; }
};

// A head with more fields than this is left to Beast.
inline constexpr std::size_t most_simple_fields = 32;
using SimpleFields = std::array<SimpleField, most_simple_fields>;

// What the framing fields say, as Beast reads them.
struct SimpleFraming {
    std::optional<std::uint64_t> content_length;
    bool close = false;       // a Connection (or Proxy-Connection) of "close"
    bool keep_alive = false;  // one of "keep-alive"
};

// Reads the field lines of `head` from `at` through the empty line that ends them into `fields`,
// `count` of them, and returns the head's size: where that empty line ends. Returns 0 when it
// declines them: a line not whole in `head` or not simple, more than `fields` holds, or framing
// left to Beast: Transfer-Encoding, Upgrade, a second Content-Length or one that is not simple
// digits (1 to 18, no leading zero), a Connection that is not one "close" or "keep-alive".
std::size_t read_simple_fields(std::string_view head, std::size_t at, SimpleFields& fields,
                               std::size_t& count, SimpleFraming& framing);

}  // namespace zarn::base
