#pragma once

#include <boost/json/error.hpp>
#include <cstddef>
#include <string>
#include <string_view>

// Fault descriptions shared by the reader and the reply decoder, which both
// drive boost::json::basic_parser over one whole text.
namespace zarn::json {

// `what` + " at line L column C". Lines count from 1; the column is the byte
// column of `offset` on its line, or the length of the last line when the
// fault is the end of the text (so an empty text gives column 0).
std::string located(std::string_view what, std::string_view text, std::size_t offset);

// The located description of a fault that the parser reported at `offset`
// of `text`. An error code of the parser's own names a syntax fault; any
// other code is described by its message.
std::string describe_parse_fault(boost::json::error_code ec, std::string_view text,
                                 std::size_t offset);

// Faults that a parse handler raises itself; the parser hands them back.
enum class HandlerFault {
    number_out_of_range = 1,
    out_of_memory,
    // The handler refused the document and holds the reason itself.
    refused,
};
boost::json::error_code make_error_code(HandlerFault fault);

}  // namespace zarn::json

template <>
struct boost::system::is_error_code_enum<zarn::json::HandlerFault> : std::true_type {};
