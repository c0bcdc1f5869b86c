#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

// The JSON value shared by the proxy and the transport: Boost.JSON's value type,
// read strictly and written compactly with object members in ascending byte
// order of their names.
namespace zarn::json {

using Value = boost::json::value;

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr std::size_t max_depth = 127;

struct ReadError {
    // Names the fault and where it was found, e.g. "trailing characters at line 1 column 5".
    std::string message;
    // The text may well be JSON: memory ran out while reading it.
    bool out_of_memory = false;
};

// Reads exactly one RFC 8259 JSON text with optional white space around it.
// Numbers keep their kind: unsigned 64-bit for non-negative integers that fit,
// signed 64-bit for negative ones that fit, double otherwise (correctly rounded,
// whatever the length of the exponent; a number that overflows to infinity is
// refused). A member name given twice in one object keeps its last value.
Result<Value, ReadError> read(std::string_view text, boost::json::storage_ptr storage = {});

// Appends the compact form of `value`: no white space, object members in
// ascending byte order of their names, doubles in the shortest form that reads
// back to the same value, with ".0" kept on integral ones.
void write(const Value& value, std::string& out);
std::string write(const Value& value);

// Appends `text` written as the inside of a JSON string: quotation mark and
// reverse solidus escaped, every character below U+0020 as \b \f \n \r \t or
// \u00xx (lower-case hex), everything else unchanged.
void write_string_contents(std::string_view text, std::string& out);

}  // namespace zarn::json
