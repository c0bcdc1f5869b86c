#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::utf8 {

// The one decoder of a UTF-8 sequence, for the validator here, base/quoted and the JSON rewrite.
// The length of the sequence that starts at `p` (before `end`) when it is whole and well-formed:
// 1 for ASCII, 2 to 4 else. 0 for any other, with `valid` the bytes of it that begin a
// well-formed sequence (0 when the first byte begins none). Second-byte ranges follow Unicode
// Table 3-7, so overlong forms, surrogates and values above U+10FFFF fail by the second byte.
// Inline: the rewrite calls it for every multi-byte character of a string.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end,
                                   std::size_t& valid) {
    const unsigned c = p[0];
    valid = 0;
    if (c < 0x80) {
        valid = 1;
        return 1;
    }
    std::size_t width = 0;
    unsigned low = 0x80, high = 0xBF;
    if (c < 0xC2) return 0;
    if (c < 0xE0) {
        width = 2;
    } else if (c < 0xF0) {
        width = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c < 0xF5) {
        width = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    valid = 1;
    if (p + 1 == end || p[1] < low || p[1] > high) return 0;
    for (valid = 2; valid < width; ++valid) {
        if (p + valid == end || (p[valid] & 0xC0) != 0x80) return 0;
    }
    return width;
}

inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
    std::size_t valid = 0;
    return sequence_length(p, end, valid);
}

// The code point of a sequence sequence_length has measured as `length` bytes.
inline char32_t code_point(const unsigned char* p, std::size_t length) {
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = p[0] & lead_bits[length];
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    return cp;
}

// Describes the first invalid sequence in `bytes`, or nothing when all of it is
// valid UTF-8. The descriptions read "invalid utf-8 sequence of N bytes from
// index I" or "incomplete utf-8 byte sequence from index I", with N the maximal
// subpart of an ill-formed sequence (Unicode chapter 3, D93b).
std::optional<std::string> validate(std::string_view bytes);

bool is_valid(std::string_view bytes);

// `bytes` with every maximal invalid subpart replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

}  // namespace zarn::utf8
