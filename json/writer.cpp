#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/json.hpp"

namespace zarn::json {

namespace {

// Appends to a std::string through a raw cursor: the string is grown ahead
// in large steps and cut to what was written at the end, so that each small
// piece costs a bounds check and a copy instead of a std::string call.
class Sink {
  public:
    explicit Sink(std::string& out) : out_(out) {
        std::size_t used = out.size();
        out.resize(std::max(out.capacity(), used + 256));
        cursor_ = out.data() + used;
        limit_ = out.data() + out.size();
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() { out_.resize(cursor_ - out_.data()); }

    // At least `n` writable bytes at the cursor; commit() what was used.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(limit_ - cursor_) < n) grow(n);
        return cursor_;
    }
    void commit(std::size_t n) { cursor_ += n; }

    void put(char c) {
        if (cursor_ == limit_) grow(1);
        *cursor_++ = c;
    }
    void put(const char* s, std::size_t n) {
        std::memcpy(room(n), s, n);
        cursor_ += n;
    }

  private:
    // Kept out of line so that the puts above stay small enough to inline.
    [[gnu::noinline]] void grow(std::size_t n) {
        std::size_t used = cursor_ - out_.data();
        out_.resize(std::max(used + n, out_.size() * 2));
        cursor_ = out_.data() + used;
        limit_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* cursor_;
    char* limit_;
};

// 1 for bytes that cannot stand unescaped inside a JSON string.
constexpr std::array<unsigned char, 256> needs_escape = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    return table;
}();

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// True when some byte of `word` is below 0x20, a quotation mark or a
// reverse solidus (exact for presence; which byte is not told).
constexpr bool needs_escape_in(std::uint64_t word) {
    std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    std::uint64_t quote = word ^ (ones * '"');
    std::uint64_t backslash = word ^ (ones * '\\');
    std::uint64_t has_quote = (quote - ones) & ~quote & highs;
    std::uint64_t has_backslash = (backslash - ones) & ~backslash & highs;
    return (below_space | has_quote | has_backslash) != 0;
}

void put_escape(unsigned char c, Sink& out) {
    char escape[6] = {'\\', 0, '0', '0', 0, 0};
    switch (c) {
        case '"':
            escape[1] = '"';
            break;
        case '\\':
            escape[1] = '\\';
            break;
        case '\b':
            escape[1] = 'b';
            break;
        case '\f':
            escape[1] = 'f';
            break;
        case '\n':
            escape[1] = 'n';
            break;
        case '\r':
            escape[1] = 'r';
            break;
        case '\t':
            escape[1] = 't';
            break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            escape[1] = 'u';
            escape[4] = hex[c >> 4];
            escape[5] = hex[c & 0xf];
            out.put(escape, 6);
            return;
        }
    }
    out.put(escape, 2);
}

// The first byte in [p, end) that needs an escape, or `end`.
const char* find_escape(const char* p, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes a step: long texts are most of what a large document's strings hold.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1f);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A byte is at most 0x1f exactly when the unsigned maximum with 0x1f is 0x1f.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, below_space), below_space);
        const __m128i hits = _mm_or_si128(
            control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (const int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (needs_escape_in(word)) break;
        p += 8;
    }
    while (p != end && !needs_escape[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

void put_string_contents(std::string_view text, Sink& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
        const char* stop = find_escape(p, end);
        out.put(p, stop - p);
        if (stop == end) return;
        put_escape(static_cast<unsigned char>(*stop), out);
        p = stop + 1;
    }
}

void put_string(std::string_view text, Sink& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* stop = find_escape(p, end);
    // Most strings need no escape and go out in one piece.
    if (stop == end) {
        char* o = out.room(text.size() + 2);
        o[0] = '"';
        std::memcpy(o + 1, p, text.size());
        o[text.size() + 1] = '"';
        out.commit(text.size() + 2);
        return;
    }
    out.put('"');
    put_string_contents(text, out);
    out.put('"');
}

// The shortest digits that read back to `d`, laid out as a plain decimal for
// magnitudes from 1e-5 up to 1e16 (integral ones with ".0") and with an
// exponent otherwise, e.g. 1e16, 1.5e-7.
void put_double(double d, Sink& out) {
    if (!std::isfinite(d)) {
        // No JSON text stands for these.
        out.put("null", 4);
        return;
    }
    char sci[32];
    auto result = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    // sci holds [-]D[.DDD]e(+|-)XX
    const char* p = sci;
    const char* end = result.ptr;
    char* o = out.room(32);
    char* start = o;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[20];
    int length = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits[length++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    // The value is 0.DIGITS times 10^kk.
    int kk = exponent + 1;
    if (length <= kk && kk <= 16) {
        o = std::copy(digits, digits + length, o);
        o = std::fill_n(o, kk - length, '0');
        *o++ = '.';
        *o++ = '0';
    } else if (0 < kk && kk <= 16) {
        o = std::copy(digits, digits + kk, o);
        *o++ = '.';
        o = std::copy(digits + kk, digits + length, o);
    } else if (-5 < kk && kk <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -kk, '0');
        o = std::copy(digits, digits + length, o);
    } else {
        *o++ = digits[0];
        if (length > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, digits + length, o);
        }
        *o++ = 'e';
        o = std::to_chars(o, o + 8, kk - 1).ptr;
    }
    out.commit(o - start);
}

template <class Integer>
void put_integer(Integer i, Sink& out) {
    char* o = out.room(24);
    out.commit(std::to_chars(o, o + 24, i).ptr - o);
}

void put_value(const Value& value, Sink& out);

using Member = const boost::json::key_value_pair*;

// Byte order of the names; most pairs differ in their first byte.
bool by_name(const boost::json::key_value_pair& a, const boost::json::key_value_pair& b) {
    std::string_view x = a.key();
    std::string_view y = b.key();
    if (!x.empty() && !y.empty() && x[0] != y[0]) {
        return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
    }
    return x < y;
}

void put_member(const boost::json::key_value_pair& member, bool first, Sink& out) {
    if (!first) out.put(',');
    put_string(member.key(), out);
    out.put(':');
    put_value(member.value(), out);
}

void put_object(const boost::json::object& object, Sink& out) {
    out.put('{');
    // Objects that arrive in order (as this writer leaves them) need no sort.
    if (std::is_sorted(object.begin(), object.end(), by_name)) {
        bool first = true;
        for (const auto& member : object) {
            put_member(member, first, out);
            first = false;
        }
    } else {
        // Small objects sort their member pointers on the stack.
        constexpr std::size_t inline_members = 32;
        Member inline_buffer[inline_members];
        std::vector<Member> heap_buffer;
        Member* members = inline_buffer;
        if (object.size() > inline_members) {
            heap_buffer.resize(object.size());
            members = heap_buffer.data();
        }
        std::size_t n = 0;
        for (const auto& member : object) members[n++] = &member;
        std::sort(members, members + n, [](Member a, Member b) { return by_name(*a, *b); });
        for (std::size_t i = 0; i < n; ++i) put_member(*members[i], i == 0, out);
    }
    out.put('}');
}

void put_value(const Value& value, Sink& out) {
    switch (value.kind()) {
        case boost::json::kind::null:
            out.put("null", 4);
            return;
        case boost::json::kind::bool_:
            if (value.get_bool()) {
                out.put("true", 4);
            } else {
                out.put("false", 5);
            }
            return;
        case boost::json::kind::int64:
            put_integer(value.get_int64(), out);
            return;
        case boost::json::kind::uint64:
            put_integer(value.get_uint64(), out);
            return;
        case boost::json::kind::double_:
            put_double(value.get_double(), out);
            return;
        case boost::json::kind::string:
            put_string(value.get_string(), out);
            return;
        case boost::json::kind::array: {
            out.put('[');
            bool first = true;
            for (const auto& element : value.get_array()) {
                if (!first) out.put(',');
                first = false;
                put_value(element, out);
            }
            out.put(']');
            return;
        }
        case boost::json::kind::object:
            put_object(value.get_object(), out);
            return;
    }
}

}  // namespace

void write_string_contents(std::string_view text, std::string& out) {
    Sink sink(out);
    put_string_contents(text, sink);
}

void write(const Value& value, std::string& out) {
    Sink sink(out);
    put_value(value, sink);
}

std::string write(const Value& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace zarn::json
