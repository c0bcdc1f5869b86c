#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "json/json.hpp"

namespace zarn::json {

namespace {

// 1 for bytes that cannot stand unescaped inside a JSON string.
constexpr std::array<unsigned char, 256> needs_escape = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    return table;
}();

void append_escape(unsigned char c, std::string& out) {
    switch (c) {
        case '"':
            out.append("\\\"", 2);
            return;
        case '\\':
            out.append("\\\\", 2);
            return;
        case '\b':
            out.append("\\b", 2);
            return;
        case '\f':
            out.append("\\f", 2);
            return;
        case '\n':
            out.append("\\n", 2);
            return;
        case '\r':
            out.append("\\r", 2);
            return;
        case '\t':
            out.append("\\t", 2);
            return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escape, sizeof escape);
        }
    }
}

// The shortest digits that read back to `d`, laid out as a plain decimal for
// magnitudes from 1e-5 up to 1e16 (integral ones with ".0") and with an
// exponent otherwise, e.g. 1e16, 1.5e-7.
void write_double(double d, std::string& out) {
    if (!std::isfinite(d)) {
        // No JSON text stands for these.
        out.append("null");
        return;
    }
    char sci[32];
    auto result = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    // sci holds [-]D[.DDD]e(+|-)XX
    const char* p = sci;
    const char* end = result.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int length = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits[length++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    // value = 0.digits * 10^kk
    int kk = exponent + 1;
    if (length <= kk && kk <= 16) {
        out.append(digits, length);
        out.append(kk - length, '0');
        out.append(".0", 2);
    } else if (0 < kk && kk <= 16) {
        out.append(digits, kk);
        out.push_back('.');
        out.append(digits + kk, length - kk);
    } else if (-5 < kk && kk <= 0) {
        out.append("0.", 2);
        out.append(-kk, '0');
        out.append(digits, length);
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits + 1, length - 1);
        }
        out.push_back('e');
        char buffer[8];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, kk - 1);
        out.append(buffer, r.ptr);
    }
}

void write_string(std::string_view text, std::string& out) {
    out.push_back('"');
    write_string_contents(text, out);
    out.push_back('"');
}

void write_value(const Value& value, std::string& out);

using Member = const boost::json::key_value_pair*;

bool by_name(Member a, Member b) { return a->key() < b->key(); }

void write_members(Member* members, std::size_t n, std::string& out) {
    if (!std::is_sorted(members, members + n, by_name)) std::sort(members, members + n, by_name);
    out.push_back('{');
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out.push_back(',');
        write_string(members[i]->key(), out);
        out.push_back(':');
        write_value(members[i]->value(), out);
    }
    out.push_back('}');
}

void write_object(const boost::json::object& object, std::string& out) {
    std::size_t n = object.size();
    // Small objects sort their member pointers on the stack.
    constexpr std::size_t inline_members = 32;
    if (n <= inline_members) {
        Member members[inline_members];
        std::size_t i = 0;
        for (const auto& member : object) members[i++] = &member;
        write_members(members, n, out);
        return;
    }
    std::vector<Member> members;
    members.reserve(n);
    for (const auto& member : object) members.push_back(&member);
    write_members(members.data(), n, out);
}

void write_value(const Value& value, std::string& out) {
    char buffer[24];
    switch (value.kind()) {
        case boost::json::kind::null:
            out.append("null", 4);
            return;
        case boost::json::kind::bool_:
            if (value.get_bool()) {
                out.append("true", 4);
            } else {
                out.append("false", 5);
            }
            return;
        case boost::json::kind::int64: {
            auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get_int64());
            out.append(buffer, r.ptr);
            return;
        }
        case boost::json::kind::uint64: {
            auto r = std::to_chars(buffer, buffer + sizeof buffer, value.get_uint64());
            out.append(buffer, r.ptr);
            return;
        }
        case boost::json::kind::double_:
            write_double(value.get_double(), out);
            return;
        case boost::json::kind::string:
            write_string(value.get_string(), out);
            return;
        case boost::json::kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value.get_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_value(element, out);
            }
            out.push_back(']');
            return;
        }
        case boost::json::kind::object:
            write_object(value.get_object(), out);
            return;
    }
}

}  // namespace

void write_string_contents(std::string_view text, std::string& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (; p != end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (needs_escape[c]) {
            out.append(run, p);
            append_escape(c, out);
            run = p + 1;
        }
    }
    out.append(run, end);
}

void write(const Value& value, std::string& out) { write_value(value, out); }

std::string write(const Value& value) {
    std::string out;
    write_value(value, out);
    return out;
}

}  // namespace zarn::json
