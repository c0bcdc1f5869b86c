#include "base/utf8.hpp"

#include <algorithm>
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
        std::size_t valid = 0;
        const std::size_t width = sequence_length(s + i, s + n, valid);
        // A well-formed start that the end cuts short is incomplete; else the fault is its
        // maximal subpart, at least the one byte.
        if (width == 0)
            return {i, i + valid == n && valid != 0 ? 0 : std::max<std::size_t>(valid, 1)};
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
