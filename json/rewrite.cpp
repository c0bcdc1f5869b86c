#include "json/rewrite.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "json/number_text.hpp"

namespace zarn::json {

namespace {

// Where a member's name is: in the text itself, or decoded into the key store.
struct Key {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool stored = false;
    // The name's first byte, -1 when it is empty: most names are told apart by it alone.
    std::int16_t first = -1;
};

std::int16_t first_byte(const char* name, std::size_t length) {
    return length ? static_cast<unsigned char>(name[0]) : -1;
}

struct Member {
    Key key;
    std::size_t begin = 0;        // output offset of the name's quotation mark
    std::size_t value_begin = 0;  // output offset of the value
    std::size_t end = 0;          // output offset just past the value
};

struct Frame {
    bool object = false;
    bool needs_order = false;  // some name was not above the one before it
    std::size_t first_member = 0;
    std::size_t key_store_size = 0;
    std::size_t begin = 0;  // output offset of the opening brace
};

// Empties a buffer kept for the next pass, letting it go once a large text made it grow.
template <class Buffer>
void trim(Buffer& buffer) noexcept {
    constexpr std::size_t kept_bytes = 65'536;
    buffer.clear();
    if (buffer.capacity() * sizeof(typename Buffer::value_type) > kept_bytes) Buffer().swap(buffer);
}

// Byte order of names.
bool before(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    }
    return a < b;
}

// Below this the pass stops and leaves the text to read(), which knows the exact limit.
constexpr std::size_t deepest = max_depth - 1;

// Tokens mostly follow one another directly, and every one of them starts above the space.
bool is_white(char c) {
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first byte in [p, end) that ends an unescaped run of string contents: a quotation mark, a
// reverse solidus, a control character or any byte of a multi-byte sequence.
const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Signed, so bytes from 0x80 up count as below the space too.
    const __m128i space = _mm_set1_epi8(0x20);
    auto hits = [&](const char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_movemask_epi8(_mm_or_si128(
            _mm_cmplt_epi8(bytes, space),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
    };
    // Most names and short values end within their first sixteen bytes.
    if (end - p >= 16) {
        if (const int mask = hits(p)) return p + __builtin_ctz(mask);
        p += 16;
    }
    // Thirty-two bytes a step: long texts are most of what a large body's strings hold.
    while (end - p >= 32) {
        const unsigned mask =
            static_cast<unsigned>(hits(p)) | (static_cast<unsigned>(hits(p + 16)) << 16);
        if (mask) return p + __builtin_ctz(mask);
        p += 32;
    }
    if (end - p >= 16) {
        if (const int mask = hits(p)) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return p;
        ++p;
    }
    return p;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void put_utf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One pass over the text. What already stands as write() puts it is not copied piece by piece:
// the output lags behind the input by a pending run of unchanged bytes, which is appended
// whenever something differs (white space dropped, an escape decoded, a number rewritten, an
// object reordered).
//
// Each thread keeps one, its working storage with it: a small text allocates nothing but what it
// gives back.
class Rewriter {
  public:
    std::optional<Rewritten> run(std::string_view text, bool order_top) {
        order_top_ = order_top;
        begin_ = text.data();
        p_ = text.data();
        end_ = text.data() + text.size();
        run_ = p_;
        repeated_name_ = false;
        out_.reserve(text.size());
        // Made where it is returned to: a Rewritten moved once more costs a small text much.
        std::optional<Rewritten> written;
        if (document()) {
            flush();
            written.emplace();
            written->text = std::move(out_);
            written->members = std::move(top_members_);
            written->repeated_name = repeated_name_;
            written->decoded_names = std::move(decoded_names_);
        }
        return written;
    }

    // Readies the storage for the next pass, however this one ended.
    void release() noexcept {
        trim(out_);
        trim(frames_);
        trim(members_);
        top_members_.clear();
        trim(key_store_);
        trim(decoded_);
        trim(written_);
        trim(region_);
        trim(decoded_names_);
    }

  private:
    std::size_t position() const { return out_.size() + (p_ - run_); }
    void flush() {
        out_.append(run_, p_ - run_);
        run_ = p_;
    }
    // Replaces the input from `from` up to the cursor with `text`.
    void replace(const char* from, std::string_view text) {
        out_.append(run_, from - run_);
        out_.append(text);
        run_ = p_;
    }
    // Between nearly every two tokens, so inlined: most often there is nothing to skip.
    [[gnu::always_inline]] void skip_white() {
        if (p_ == end_ || !is_white(*p_)) return;
        flush();
        while (p_ != end_ && is_white(*p_)) ++p_;
        run_ = p_;
    }

    bool document() {
        skip_white();
        for (;;) {
            if (!value()) return false;
            // After a value: close what it ends, until a comma asks for the next one.
            for (;;) {
                if (frames_.empty()) {
                    skip_white();
                    return p_ == end_;
                }
                Frame& frame = frames_.back();
                if (frame.object) members_.back().end = position();
                skip_white();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    skip_white();
                    if (frame.object && !member_name()) return false;
                    break;
                }
                if (*p_ != (frame.object ? '}' : ']')) return false;
                close();
                ++p_;
            }
        }
    }

    // One value, or the opening of an array or object together with its first element.
    bool value() {
        for (;;) {
            if (p_ == end_) return false;
            switch (*p_) {
                case '{':
                case '[': {
                    if (frames_.size() >= deepest) return false;
                    const bool object = *p_ == '{';
                    frames_.push_back(
                        Frame{object, false, members_.size(), key_store_.size(), position()});
                    ++p_;
                    skip_white();
                    if (p_ == end_) return false;
                    if (*p_ == (object ? '}' : ']')) {
                        frames_.pop_back();
                        ++p_;
                        return true;
                    }
                    if (object && !member_name()) return false;
                    continue;
                }
                case '"':
                    return string(nullptr);
                case 't':
                    return literal("true");
                case 'f':
                    return literal("false");
                case 'n':
                    return literal("null");
                default:
                    return number();
            }
        }
    }

    // A member's name and its colon, with white space up to the value.
    bool member_name() {
        if (p_ == end_ || *p_ != '"') return false;
        Frame& frame = frames_.back();
        // Filled in place: a member built aside and copied in stalls on its own stores.
        Member& member = members_.emplace_back();
        member.begin = position();
        if (!string(&member.key)) return false;
        const std::size_t count = members_.size() - frame.first_member;
        if (count > 1 && !key_before(members_[members_.size() - 2].key, member.key)) {
            frame.needs_order = true;
        }
        skip_white();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_white();
        member.value_begin = position();
        return true;
    }

    // Byte order of names; most neighbours differ in their first byte already.
    bool key_before(const Key& a, const Key& b) const {
        if (a.first != b.first) return a.first < b.first;
        return before(name(a), name(b));
    }

    std::string_view name(const Key& key) const {
        return std::string_view((key.stored ? key_store_.data() : begin_) + key.offset, key.length);
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // A string at the cursor; a member's name also tells where its decoded form is.
    // Inlined into both of its callers: a call per string costs a large body more than it saves.
    [[gnu::always_inline]] bool string(Key* key) {
        const char* open = p_++;
        for (;;) {
            p_ = find_special(p_, end_);
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c == '\\') return escaped_string(open, key);
            if (c < 0x20) return false;
            const std::size_t n =
                utf8::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                      reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) return false;
            p_ += n;
        }
        // Nothing in it needs an escape, so it goes out as it came.
        if (key) {
            const std::size_t length = p_ - open - 1;
            *key = Key{static_cast<std::size_t>(open + 1 - begin_), length, false,
                       first_byte(open + 1, length)};
        }
        ++p_;
        return true;
    }

    // The rest of a string from its first escape: decoded, then written again.
    bool escaped_string(const char* open, Key* key) {
        decoded_.assign(open + 1, p_);
        while (p_ != end_) {
            const char* run_end = find_special(p_, end_);
            decoded_.append(p_, run_end);
            p_ = run_end;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                written_.assign(1, '"');
                write_string_contents(decoded_, written_);
                written_ += '"';
                replace(open, written_);
                if (key) {
                    *key = Key{key_store_.size(), decoded_.size(), true,
                               first_byte(decoded_.data(), decoded_.size())};
                    key_store_ += decoded_;
                }
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t n =
                    utf8::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                          reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) return false;
                decoded_.append(p_, n);
                p_ += n;
                continue;
            }
            if (!escape()) return false;
        }
        return false;
    }

    // One escape at the cursor, decoded onto decoded_.
    bool escape() {
        if (end_ - p_ < 2) return false;
        const char c = p_[1];
        p_ += 2;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                decoded_ += c;
                return true;
            case 'b':
                decoded_ += '\b';
                return true;
            case 'f':
                decoded_ += '\f';
                return true;
            case 'n':
                decoded_ += '\n';
                return true;
            case 'r':
                decoded_ += '\r';
                return true;
            case 't':
                decoded_ += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        long code = hex4();
        if (code < 0) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const long low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(static_cast<std::uint32_t>(code), decoded_);
        return true;
    }

    long hex4() {
        if (end_ - p_ < 4) return -1;
        long code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(p_[i]);
            if (digit < 0) return -1;
            code = code * 16 + digit;
        }
        p_ += 4;
        return code;
    }

    // A number at the cursor. Integers that keep their kind read back as the same digits; the
    // others are converted as read() converts them and written again.
    bool number() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !is_digit(*p_)) return false;
        const char* digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        const std::size_t integer_digits = p_ - digits;
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exponent = p_;
            while (p_ != end_ && is_digit(*p_)) ++p_;
            if (p_ == exponent) return false;
        }
        const std::string_view text(start, p_ - start);
        if (integer) {
            if (negative && text == "-0") {
                replace(start, "-0.0");
                return true;
            }
            const std::string_view limit =
                negative ? "9223372036854775808" : "18446744073709551615";
            if (integer_digits < limit.size() ||
                (integer_digits == limit.size() &&
                 std::string_view(digits, integer_digits) <= limit)) {
                return true;
            }
        }
        const auto value = number_text_to_double(text);
        if (!value) return false;
        written_.clear();
        write(Value(*value), written_);
        replace(start, written_);
        return true;
    }

    // Ends the innermost array or object; an object whose names came out of order, or with a
    // name twice, has its members put in order with the last of each name kept.
    void close() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (!frame.object) return;
        const std::size_t first = frame.first_member;
        bool ordered = !frame.needs_order;
        if (!ordered && (order_top_ || !frames_.empty())) {
            order(frame, first);
            ordered = true;
        }
        if (frames_.empty()) top(first, ordered);
        members_.resize(first);
        key_store_.resize(frame.key_store_size);
    }

    // Puts members_ from `first` on in order of their names, equal names in the order read.
    void sort_members(std::size_t first) {
        auto by_name = [this](const Member& a, const Member& b) {
            return key_before(a.key, b.key);
        };
        const auto from = members_.begin() + static_cast<std::ptrdiff_t>(first);
        // Most objects have a handful of members: sorted in place, without stable_sort's buffer.
        if (members_.end() - from > 16) {
            std::stable_sort(from, members_.end(), by_name);
            return;
        }
        for (auto i = from + 1; i < members_.end(); ++i) {
            const Member m = *i;
            auto j = i;
            for (; j != from && by_name(m, *(j - 1)); --j) *j = *(j - 1);
            *j = m;
        }
    }

    // Of equal names, the last read is the last of its run once sorted: the others are dropped.
    bool repeats(std::size_t i) const {
        if (i + 1 == members_.size()) return false;
        const Key& a = members_[i].key;
        const Key& b = members_[i + 1].key;
        return a.length == b.length && a.first == b.first && name(a) == name(b);
    }

    // The members of the outermost object, ordered, the last of each name kept (they are as
    // read when that object itself was left unordered).
    void top(std::size_t first, bool ordered) {
        if (!ordered) sort_members(first);
        top_members_.reserve(members_.size() - first);
        for (std::size_t i = first; i < members_.size(); ++i) {
            if (!ordered && repeats(i)) {
                repeated_name_ = true;
                continue;
            }
            const Member& m = members_[i];
            // A name as written stands in the text just after its quotation mark.
            const std::size_t at = m.key.stored ? m.key.offset : m.begin + 1;
            top_members_.push_back(
                RewrittenMember{at, m.key.length, m.value_begin, m.end, m.key.stored});
        }
        // Only the outermost object's names are left in the store by now.
        if (!key_store_.empty()) decoded_names_ = key_store_;
    }

    void order(const Frame& frame, std::size_t first) {
        flush();
        sort_members(first);
        region_.assign(out_, frame.begin);
        out_.resize(frame.begin + 1);  // keeps the opening brace
        std::size_t kept = first;
        for (std::size_t i = first; i < members_.size(); ++i) {
            if (repeats(i)) {
                if (frames_.empty()) repeated_name_ = true;
                continue;
            }
            const Member m = members_[i];
            if (kept != first) out_ += ',';
            const std::size_t begin = out_.size();
            out_.append(region_, m.begin - frame.begin, m.end - m.begin);
            members_[kept++] =
                Member{m.key, begin, begin + (m.value_begin - m.begin), begin + (m.end - m.begin)};
        }
        members_.resize(kept);
    }

    bool order_top_ = false;
    const char* begin_ = nullptr;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    const char* run_ = nullptr;
    std::string out_;
    std::vector<Frame> frames_;
    std::vector<Member> members_;
    RewrittenMembers top_members_;
    bool repeated_name_ = false;
    std::string decoded_names_;
    std::string key_store_;
    std::string decoded_;
    std::string written_;
    std::string region_;
};

}  // namespace

std::optional<Rewritten> rewrite(std::string_view text, Outermost outermost) {
    thread_local Rewriter rewriter;
    try {
        auto result = rewriter.run(text, outermost == Outermost::ordered);
        rewriter.release();
        return result;
    } catch (const std::bad_alloc&) {
        rewriter.release();
        return std::nullopt;
    }
}

}  // namespace zarn::json
