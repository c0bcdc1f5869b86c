#include <boost/json/basic_parser_impl.hpp>
#include <exception>
#include <new>

#include "json/json.hpp"
#include "json/parse_fault.hpp"
#include "json/parse_source.hpp"
#include "json/value_builder.hpp"

namespace zarn::json {

namespace {

using boost::json::error_code;
using boost::json::string_view;

struct ReadHandler {
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    ValueBuilder builder;
    // Must be set before parsing starts, since the number events go through it.
    const ParseSource* source = nullptr;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) { return builder.array_begin(); }
    bool on_array_end(std::size_t n, error_code&) { return builder.array_end(n); }
    bool on_object_begin(error_code&) { return builder.object_begin(); }
    bool on_object_end(std::size_t n, error_code&) { return builder.object_end(n); }
    bool on_string_part(string_view s, std::size_t, error_code&) { return builder.string_part(s); }
    bool on_string(string_view s, std::size_t, error_code&) { return builder.string(s); }
    bool on_key_part(string_view s, std::size_t, error_code&) { return builder.key_part(s); }
    bool on_key(string_view s, std::size_t, error_code&) { return builder.key(s); }
    bool on_number_part(string_view s, error_code&) { return builder.number_part(source->own(s)); }
    bool on_int64(std::int64_t i, string_view s, error_code&) {
        return builder.int64(i, source->own(s));
    }
    bool on_uint64(std::uint64_t u, string_view s, error_code&) {
        return builder.uint64(u, source->own(s));
    }
    bool on_double(double, string_view s, error_code& ec) {
        return builder.double_text(source->own(s), ec);
    }
    bool on_bool(bool b, error_code&) { return builder.boolean(b); }
    bool on_null(error_code&) { return builder.null(); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }
};

// Boost's defaults already refuse comments and trailing commas, so only the depth is changed.
boost::json::parse_options strict_options() {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    return options;
}

}  // namespace

Result<Value, ReadError> read(std::string_view text, boost::json::storage_ptr storage) {
    try {
        ParseSource source(text);
        for (;;) {
            boost::json::basic_parser<ReadHandler> parser(strict_options());
            parser.handler().source = &source;
            parser.handler().builder.start(storage);
            error_code ec;
            const std::string_view parsed = source.parsed();
            std::size_t used = parser.write_some(false, parsed.data(), parsed.size(), ec);
            if (ec && source.read_again_after(ec)) continue;
            if (ec) return ReadError{describe_parse_fault(ec, text, used)};
            // For "1 2" the parser stops without an error at offset 2, short of the size 3.
            if (used < text.size()) return ReadError{located("trailing characters", text, used)};
            return parser.handler().builder.release();
        }
    } catch (const std::bad_alloc&) {
        // Caught ahead of its base std::exception, or out_of_memory would stay false.
        return ReadError{"out of memory while parsing", true};
    } catch (const std::exception& e) {
        return ReadError{e.what()};
    }
}

}  // namespace zarn::json
