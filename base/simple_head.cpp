#include "base/simple_head.hpp"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarn::base {

namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// The first byte from `p` on that is not part of a token, or `last`. Sixteen bytes at a time
// while there are as many: letters, digits and '-' are told at once, other token bytes one by one.
const char* skip_token(const char* p, const char* last) {
#if defined(__SSE2__)
    while (last - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                            _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        const __m128i dash = _mm_cmpeq_epi8(v, _mm_set1_epi8('-'));
        const auto other = static_cast<unsigned>(
            ~_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), dash)) & 0xffff);
        if (other == 0) {
            p += 16;
            continue;
        }
        p += std::countr_zero(other);
        if (!is_token_char(*p)) return p;
        ++p;
    }
#endif
    while (p != last && is_token_char(*p)) ++p;
    return p;
}

// The first byte from `p` on that is not text (printable ASCII or a tab), or `last`; as
// skip_token does, with tabs told one by one.
const char* skip_text(const char* p, const char* last) {
#if defined(__SSE2__)
    while (last - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bytes from 0x80 are negative here.
        const auto other = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)))));
        if (other == 0) {
            p += 16;
            continue;
        }
        p += std::countr_zero(other);
        if (*p != '\t') return p;
        ++p;
    }
#endif
    while (p != last && is_text_char(*p)) ++p;
    return p;
}

std::optional<std::uint64_t> simple_length(std::string_view digits) {
    if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && digits.size() > 1))
        return std::nullopt;
    std::uint64_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return length;
}

bool take_connection(std::string_view value, SimpleFraming& framing) {
    if (equals_lower(value, "close")) {
        framing.close = true;
    } else if (equals_lower(value, "keep-alive")) {
        framing.keep_alive = true;
    } else {
        return false;
    }
    return true;
}

// Whether the field is one the fast head readers are sure of, taking what it says about framing.
bool take_framing(const SimpleField& field, SimpleFraming& framing) {
    switch (field.name_size) {
        case 7:
            return !equals_lower(field.name(), "upgrade");
        case 10:
            return !equals_lower(field.name(), "connection") ||
                   take_connection(field.value(), framing);
        case 14:
            if (!equals_lower(field.name(), "content-length")) return true;
            if (framing.content_length) return false;
            framing.content_length = simple_length(field.value());
            return framing.content_length.has_value();
        case 16:
            return !equals_lower(field.name(), "proxy-connection") ||
                   take_connection(field.value(), framing);
        case 17:
            return !equals_lower(field.name(), "transfer-encoding");
        default:
            return true;
    }
}

}  // namespace

std::size_t read_simple_fields(std::string_view head, std::size_t at, SimpleFields& fields,
                               std::size_t& count, SimpleFraming& framing) {
    const char* const first = head.data();
    const char* const last = first + head.size();
    const char* p = first + at;
    count = 0;
    for (;;) {
        if (last - p < 2) return 0;
        if (p[0] == '\r') {
            if (p[1] != '\n') return 0;
            return static_cast<std::size_t>(p + 2 - first);
        }
        if (count == fields.size()) return 0;
        SimpleField& field = fields[count];
        const char* const name = p;
        p = skip_token(p, last);
        if (p == name || p == last || *p != ':') return 0;
        field.name_data = name;
        field.name_size = static_cast<std::size_t>(p - name);
        const char* value = p + 1;
        p = skip_text(value, last);
        // A line that continues on the next (obs-fold) is declined with that next line, which
        // does not begin with a token.
        if (last - p < 2 || p[0] != '\r' || p[1] != '\n') return 0;
        // The line end stops the first loop, the value's first byte the second.
        while (is_ows(*value)) ++value;
        const char* value_end = p;
        if (value != p) {
            while (is_ows(value_end[-1])) --value_end;
        }
        field.value_data = value;
        field.value_size = static_cast<std::size_t>(value_end - value);
        if (!take_framing(field, framing)) return 0;
        p += 2;
        ++count;
    }
}

}  // namespace zarn::base
