/*
 * Feeds literal reply bodies to parse_rpc_response and compares the outcome with a written
 * expectation. The table tests hold arrays of Expect and hand each row to check(), which decodes
 * the body, compares success or error kind, then has describe() turn the outcome into text and
 * matches that text whole or by prefix. A row therefore needs no JSON tree, just the text its
 * outcome prints as. The last two tests build their bodies in code, one for nesting depth and one
 * for size, and look at the result directly.
 */
#include "openrpc/response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::openrpc {
namespace {

using Kind = OpenRpcError::Kind;

// The views point at string literals in the tables; a row made from a temporary string would be
// left dangling.
struct Expect {
    std::string_view body;
    // For a result: its compact text. For RpcError: "code|message|data text".
    // For the message kinds: the message, or its prefix when it ends in "...".
    Kind kind;
    std::string_view outcome;
};

// Marks a row that must decode to a result. check() tests for it before it looks at an error, so
// it must differ from the real kinds.
constexpr Kind result_kind = static_cast<Kind>(-1);

// Missing data prints as a bare absent, which can't be mistaken for the JSON string of that text,
// since json::write would put quotes around it.
std::string describe(const RpcResult<json::Value>& result) {
    if (result) return json::write(result.value());
    const OpenRpcError& e = result.error();
    if (e.kind() == Kind::RpcError) {
        return std::to_string(e.code()) + "|" + e.message() + "|" +
               (e.data() ? json::write(*e.data()) : "absent");
    }
    return e.message();
}

// Runs one row. A failed ASSERT returns from this function and not from the calling test, so the
// rows after it still run. The trace adds the body to the message of a failure.
void check(const Expect& c) {
    SCOPED_TRACE(std::string("body: ") + std::string(c.body));
    auto result = parse_rpc_response(c.body);
    if (c.kind == result_kind) {
        ASSERT_TRUE(result.ok()) << describe(result);
    } else {
        ASSERT_FALSE(result.ok()) << describe(result);
        EXPECT_EQ(result.error().kind(), c.kind) << describe(result);
    }
    std::string got = describe(result);
    // The three dots are cut off and the rest must begin the message, so "Failed to parse
    // response: ..." accepts any reason. The position is then checked for being there, not for its
    // value. A row without the dots pins the line and column too.
    if (c.outcome.ends_with("...")) {
        EXPECT_TRUE(got.starts_with(c.outcome.substr(0, c.outcome.size() - 3))) << got;
        EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    } else {
        EXPECT_EQ(got, c.outcome);
    }
}

constexpr std::string_view neither = "Response contains neither result nor error";

// The accepted range: jsonrpc may be any string, even an empty one, and an id may reach
// 18446744073709551615. Numbers in a result need not fit an integer: one above that id becomes a
// double, -0 keeps its sign as -0.0, and 1e-2147483648 underflows to 0.0. A name repeated inside
// the result keeps its last value, and unknown envelope members are skipped even when repeated.
TEST(ParseRpcResponse, Results) {
    const Expect cases[] = {
        {R"({"jsonrpc":"2.0","result":{"b":[1,2],"a":"x"},"id":7})", result_kind,
         R"({"a":"x","b":[1,2]})"},
        {R"({"jsonrpc":"1.0","result":3,"id":1})", result_kind, "3"},
        {R"({"id":18446744073709551615,"result":"s","jsonrpc":""})", result_kind, R"("s")"},
        {R"({"jsonrpc":"2.0","result":1.5,"id":99,"extra":[{"deep":[1]}],"x":null,"x":2})",
         result_kind, "1.5"},
        {"{\"jsonrpc\":\"2.0\",\"result\":true,\"id\":1}\n", result_kind, "true"},
        {" \t\r\n{\"jsonrpc\":\"2.0\",\"result\":false,\"id\":1} \t\r\n", result_kind, "false"},
        {R"(["2.0",{"k":1},null,3])", result_kind, R"({"k":1})"},
        {R"(["2.0",[],null,0])", result_kind, "[]"},
        {R"({"jsonrpc":"2\n\"0\u0041","result":"a\"b\\c\u00e9","id":1})", result_kind,
         "\"a\\\"b\\\\c\xC3\xA9\""},
        {R"({"jsonrpc":"2.0","result":-0,"id":1})", result_kind, "-0.0"},
        {R"({"jsonrpc":"2.0","result":18446744073709551616,"id":1})", result_kind,
         "1.8446744073709552e19"},
        {R"({"jsonrpc":"2.0","result":[0e2147483648,-0e2147483648,1e-2147483648],"id":1})",
         result_kind, "[0.0,-0.0,0.0]"},
        {R"({"jsonrpc":"2.0","result":{"a":1,"a":2},"id":1})", result_kind, R"({"a":2})"},
        // Member names are matched after unescaping.
        {R"({"jsonrpc":"2.0","result":1,"\u0069d":1})", result_kind, "1"},
        {R"({"jsonrpc":"2.0","result":1,"id":1,"skipped":"with \"escapes\"","n":[{"id":"x"}]})",
         result_kind, "1"},
    };
    for (const auto& c : cases) check(c);
}

// A non-null error wins over a result, whichever comes first. It may be an object or an array of
// code, message and optional data, and unknown members in the object are skipped. Null data reads
// as absent, while 0 is kept. The code covers the whole signed 64-bit range, so both ends are
// tried.
TEST(ParseRpcResponse, ErrorObjects) {
    const Expect cases[] = {
        {R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":1})",
         Kind::RpcError, "-32601|Method not found|absent"},
        {R"({"jsonrpc":"2.0","result":{"x":1},"error":{"code":5,"message":"m"},"id":1})",
         Kind::RpcError, "5|m|absent"},
        {R"({"jsonrpc":"2.0","error":{"code":5,"message":"m"},"result":1,"id":1})", Kind::RpcError,
         "5|m|absent"},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":{"z":1,"y":[]}},"id":1})",
         Kind::RpcError, R"(1|m|{"y":[],"z":1})"},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":null},"id":1})", Kind::RpcError,
         "1|m|absent"},
        {R"({"jsonrpc":"2.0","error":{"data":0,"other":{"code":"x"},"message":"q\"","code":-9223372036854775808},"id":2})",
         Kind::RpcError, "-9223372036854775808|q\"|0"},
        {R"({"jsonrpc":"2.0","error":{"code":9223372036854775807,"message":""},"id":2})",
         Kind::RpcError, "9223372036854775807||absent"},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"a\nb","data":"x\ty"},"id":1})",
         Kind::RpcError, "1|a\nb|\"x\\ty\""},
        {R"({"jsonrpc":"2.0","error":[3,"three"],"id":2})", Kind::RpcError, "3|three|absent"},
        {R"({"jsonrpc":"2.0","error":[3,"three",[1]],"id":2})", Kind::RpcError, "3|three|[1]"},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":1e-99999999999},"id":1})",
         Kind::RpcError, "1|m|0.0"},
        {R"(["2.0",null,{"code":4,"message":"four"},9])", Kind::RpcError, "4|four|absent"},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":5,"result":null})",
         Kind::RpcError, "1|m|absent"},
    };
    for (const auto& c : cases) check(c);
}

// A null member counts as not given, so null in both places is the same as neither. These replies
// are well formed, with a valid id, and so fail as InvalidResponse and not as ParseError.
TEST(ParseRpcResponse, NeitherResultNorError) {
    const Expect cases[] = {
        {R"({"jsonrpc":"2.0","result":null,"id":1})", Kind::InvalidResponse, neither},
        {R"({"jsonrpc":"2.0","id":1})", Kind::InvalidResponse, neither},
        {R"({"jsonrpc":"2.0","result":null,"error":null,"id":1})", Kind::InvalidResponse, neither},
        {R"(["2.0",null,null,1])", Kind::InvalidResponse, neither},
    };
    for (const auto& c : cases) check(c);
}

// Numbers are quoted in messages as they were written, such as `1e0`. An integer out of range is
// an invalid value, while a fraction, an exponent or -0 is an invalid type, even where it equals a
// whole number. An array reply must have exactly four elements, and an error array two or three.
// Repeating a known member is refused even when the first was null, unlike a repeat inside a
// result.
TEST(ParseRpcResponse, MalformedReplies) {
    constexpr Kind parse = Kind::ParseError;
    // Two rows pin columns, counted from 1. The x after the 35-byte object is at column 36. In the
    // 1e2147483648 row, 26 bytes precede the number and it takes 12, so column 39 is the comma
    // just after it.
    const Expect cases[] = {
        {"", parse, "Failed to parse response: EOF while parsing a value at line 1 column 0"},
        {R"({"jsonrpc":"2.0","result":1,"id":1}x)", parse,
         "Failed to parse response: trailing characters at line 1 column 36"},
        {R"({"jsonrpc":"2.0","result":1,"id":1} {})", parse,
         "Failed to parse response: trailing characters..."},
        {R"({"jsonrpc":"2.0","result":1,"id":1,})", parse, "Failed to parse response: ..."},
        {R"({"jsonrpc":"2.0","result":NaN,"id":1})", parse, "Failed to parse response: ..."},
        {R"({"jsonrpc":"2.0","result":1,"id":1}//)", parse, "Failed to parse response: ..."},
        {R"({"jsonrpc":"2.0","result":1e400,"id":1})", parse,
         "Failed to parse response: number out of range..."},
        {R"({"jsonrpc":"2.0","result":1e2147483648,"id":1})", parse,
         "Failed to parse response: number out of range at line 1 column 39"},
        // Shape.
        {R"("2.0")", parse, "Failed to parse response: invalid type: a string..."},
        {"7", parse, "Failed to parse response: invalid type: integer `7`..."},
        {"null", parse, "Failed to parse response: invalid type: null..."},
        {"true", parse, "Failed to parse response: invalid type: boolean `true`..."},
        {R"(["2.0",1,null])", parse, "Failed to parse response: invalid length 3..."},
        {R"(["2.0",1,null,1,5])", parse, "Failed to parse response: invalid length 5..."},
        {R"([])", parse, "Failed to parse response: invalid length 0..."},
        // jsonrpc.
        {R"({"result":1,"id":1})", parse, "Failed to parse response: missing field `jsonrpc`..."},
        {R"({"jsonrpc":2,"result":1,"id":1})", parse,
         "Failed to parse response: invalid type: integer `2`, expected a string..."},
        {R"({"jsonrpc":null,"result":1,"id":1})", parse,
         "Failed to parse response: invalid type: null, expected a string..."},
        {R"({"Jsonrpc":"2.0","result":1,"id":1})", parse,
         "Failed to parse response: missing field `jsonrpc`..."},
        // id.
        {R"({"jsonrpc":"2.0","result":1})", parse,
         "Failed to parse response: missing field `id`..."},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":null})", parse,
         "Failed to parse response: invalid type: null, expected u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":"1"})", parse,
         "Failed to parse response: invalid type: a string, expected u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":-1})", parse,
         "Failed to parse response: invalid value: integer `-1`, expected u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":-0})", parse,
         "Failed to parse response: invalid type: floating point `-0`, expected u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":1.0})", parse,
         "Failed to parse response: invalid type: floating point `1.0`, expected u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":1e0})", parse,
         "Failed to parse response: invalid type: floating point `1e0`, expected u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":0e2147483648})", parse,
         "Failed to parse response: invalid type: floating point `0e2147483648`, expected "
         "u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":18446744073709551616})", parse,
         "Failed to parse response: invalid value: integer `18446744073709551616`, expected "
         "u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":[1]})", parse,
         "Failed to parse response: invalid type: an array, expected u64..."},
        {R"({"jsonrpc":"2.0","result":1,"id":1,"id":1})", parse,
         "Failed to parse response: duplicate field `id`..."},
        // Repeated named members, even after null.
        {R"({"jsonrpc":"2.0","result":null,"result":1,"id":1})", parse,
         "Failed to parse response: duplicate field `result`..."},
        {R"({"jsonrpc":"2.0","error":null,"error":null,"result":1,"id":1})", parse,
         "Failed to parse response: duplicate field `error`..."},
        {R"({"jsonrpc":"2.0","jsonrpc":"2.0","result":1,"id":1})", parse,
         "Failed to parse response: duplicate field `jsonrpc`..."},
        // error.
        {R"({"jsonrpc":"2.0","error":"boom","id":1})", parse,
         "Failed to parse response: invalid type: a string, expected an error object or array..."},
        {R"({"jsonrpc":"2.0","error":{"message":"m"},"id":1})", parse,
         "Failed to parse response: missing field `code`..."},
        {R"({"jsonrpc":"2.0","error":{"code":1},"id":1})", parse,
         "Failed to parse response: missing field `message`..."},
        {R"({"jsonrpc":"2.0","error":{"code":1.0,"message":"m"},"id":1})", parse,
         "Failed to parse response: invalid type: floating point `1.0`, expected i64..."},
        {R"({"jsonrpc":"2.0","error":{"code":-1e2,"message":"m"},"id":1})", parse,
         "Failed to parse response: invalid type: floating point `-1e2`, expected i64..."},
        {R"({"jsonrpc":"2.0","error":{"code":9223372036854775808,"message":"m"},"id":1})", parse,
         "Failed to parse response: invalid value: integer `9223372036854775808`, expected i64..."},
        {R"({"jsonrpc":"2.0","error":{"code":"1","message":"m"},"id":1})", parse,
         "Failed to parse response: invalid type: a string, expected i64..."},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":null},"id":1})", parse,
         "Failed to parse response: invalid type: null, expected a string..."},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","code":1},"id":1})", parse,
         "Failed to parse response: duplicate field `code`..."},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":null,"data":1},"id":1})", parse,
         "Failed to parse response: duplicate field `data`..."},
        {R"({"jsonrpc":"2.0","error":[1],"id":1})", parse,
         "Failed to parse response: invalid length 1..."},
        {R"({"jsonrpc":"2.0","error":[1,"m",null,4],"id":1})", parse,
         "Failed to parse response: invalid length 4..."},
    };
    for (const auto& c : cases) check(c);
}

// Gives a reply whose result is that many arrays, one inside the other: 2 gives [[]]. Zero would
// leave the result member without a value, which is not JSON.
std::string nested(std::size_t levels_inside_result) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"result":)";
    body.append(levels_inside_result, '[');
    body.append(levels_inside_result, ']');
    body.append("}");
    return body;
}

// The envelope object is a level of its own: 126 arrays inside it make 127 levels, which pass, and
// 127 arrays make 128, which don't. The innermost array is empty, so the brackets alone reach the
// limit.
TEST(ParseRpcResponse, DepthCountsTheEnvelope) {
    auto accepted = parse_rpc_response(nested(126));
    ASSERT_TRUE(accepted.ok()) << accepted.error().message();
    auto refused = parse_rpc_response(nested(127));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), Kind::ParseError);
    EXPECT_TRUE(refused.error().message().starts_with(
        "Failed to parse response: recursion limit exceeded at line 1 column "))
        << refused.error().message();
}

TEST(ParseRpcResponse, LargeResultIsKeptWhole) {
    // One mebibyte, 1048576 characters, in a single string. Just its length is compared below.
    std::string big(1 << 20, 'x');
    std::string body = R"({"jsonrpc":"2.0","id":1,"result":{"text":")" + big + R"("}})";
    auto result = parse_rpc_response(body);
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result.value().at("text").as_string().size(), big.size());
}

}  // namespace
}  // namespace zarn::openrpc
