/*
 * Turns a reply into wrapped result text without building a JSON value. The body is rewritten as
 * JSON text with its outermost members listed, four of them are picked out by name, and the result
 * is copied between the wrapping texts if the checks on all four hold. A failed check, or running
 * out of memory, gives nothing.
 */
#include "openrpc/verbatim_result.hpp"

#include <new>

#include "json/rewrite.hpp"

namespace zarn::openrpc {

namespace {

std::optional<std::string> verbatim_result(std::string_view body, ResultWrapping wrapping) {
    auto written = json::rewrite(body, json::Outermost::members_only);
    if (!written || written->text.empty() || written->text[0] != '{' || written->repeated_name) {
        return std::nullopt;
    }
    // A missing error counts as null and passes; the other three start empty, which fails the
    // checks below.
    std::string_view jsonrpc, id, result, error = "null";
    for (const auto& member : written->members) {
        const std::string_view value = written->value(member);
        const std::string_view name = written->name(member);
        if (name == "jsonrpc") {
            jsonrpc = value;
        } else if (name == "id") {
            id = value;
        } else if (name == "result") {
            result = value;
        } else if (name == "error") {
            error = value;
        }
    }
    // Written, only an unsigned integer is all digits: a double always shows a point or exponent.
    const bool unsigned_id =
        !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
    // Values keep their JSON quotes here: an id of 7 passes, while "7", -7 and 7.5 do not.
    if (!jsonrpc.starts_with('"') || !unsigned_id || error != "null" || result.empty() ||
        result == "null") {
        return std::nullopt;
    }
    std::string out;
    out.reserve(wrapping.before.size() + result.size() + wrapping.after.size());
    out += wrapping.before;
    out += result;
    out += wrapping.after;
    return out;
}

}  // namespace

std::optional<std::string> verbatim_rpc_result(std::string_view body, ResultWrapping wrapping) {
    try {
        return verbatim_result(body, wrapping);
    } catch (const std::bad_alloc&) {
        // The decoder meets the same shortage and tells it.
        return std::nullopt;
    }
}

}  // namespace zarn::openrpc
