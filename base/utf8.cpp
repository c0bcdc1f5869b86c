#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zarn::utf8 {

namespace {

// The first ill-formed sequence: where it starts and the length of its
// maximal subpart, 0 when a well-formed prefix runs into the end.
struct Fault {
    std::size_t index;
    std::size_t length;
};

constexpr std::size_t none = static_cast<std::size_t>(-1);

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the code point starting at `i` (a non-ASCII byte), or the fault.
// Second-byte ranges follow Unicode Table 3-7, so overlong forms, surrogates
// and values above U+10FFFF fail on their first byte.
std::size_t sequence_at(const unsigned char* s, std::size_t n, std::size_t i, Fault& fault) {
    unsigned char first = s[i];
    std::size_t width;
    unsigned char low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        fault = {i, 1};
        return 0;
    }
    if (i + 1 >= n) {
        fault = {i, 0};
        return 0;
    }
    if (s[i + 1] < low || s[i + 1] > high) {
        fault = {i, 1};
        return 0;
    }
    for (std::size_t k = 2; k < width; ++k) {
        if (i + k >= n) {
            fault = {i, 0};
            return 0;
        }
        if (!is_continuation(s[i + k])) {
            fault = {i, k};
            return 0;
        }
    }
    return width;
}

// Finds the first fault at or after `from`; index `none` when there is none.
Fault first_fault(std::string_view bytes, std::size_t from) {
    auto s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = from;
    while (i < n) {
#if defined(__SSE2__)
        // Long ASCII runs go thirty-two bytes at a time...
        while (i + 32 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
            if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
            i += 32;
        }
#endif
        // ...and the rest of them eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        Fault fault{none, 0};
        std::size_t width = sequence_at(s, n, i, fault);
        if (width == 0) return fault;
        i += width;
    }
    return {none, 0};
}

}  // namespace

std::optional<std::string> validate(std::string_view bytes) {
    Fault fault = first_fault(bytes, 0);
    if (fault.index == none) return std::nullopt;
    if (fault.length == 0) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(fault.index);
    }
    return "invalid utf-8 sequence of " + std::to_string(fault.length) + " bytes from index " +
           std::to_string(fault.index);
}

bool is_valid(std::string_view bytes) { return first_fault(bytes, 0).index == none; }

std::string to_lossy(std::string_view bytes) {
    Fault fault = first_fault(bytes, 0);
    if (fault.index == none) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t from = 0;
    while (fault.index != none) {
        out.append(bytes.data() + from, fault.index - from);
        out.append("\xEF\xBF\xBD", 3);
        if (fault.length == 0) return out;
        from = fault.index + fault.length;
        fault = first_fault(bytes, from);
    }
    out.append(bytes.data() + from, bytes.size() - from);
    return out;
}

}  // namespace zarn::utf8
