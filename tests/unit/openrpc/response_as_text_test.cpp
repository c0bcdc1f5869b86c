#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openrpc/response.hpp"

// The decoder giving the result as text must tell every reply exactly as the decoder
// that builds it: the same result text, or the same error.
namespace zarn::openrpc {
namespace {

std::string describe(const OpenRpcError& e) {
    std::string out = std::to_string(static_cast<int>(e.kind()));
    out += '|';
    out += e.message();
    if (e.kind() == OpenRpcError::Kind::RpcError) {
        out += '|';
        out += std::to_string(e.code());
        out += '|';
        out += e.data() ? json::write(*e.data()) : "-";
    }
    return out;
}

TEST(ParseRpcResponseWritten, TellsEveryReplyAsTheValueDecoderDoes) {
    const std::vector<std::string> bodies = {
        // Simple good replies, in any member order and with white space.
        R"({"jsonrpc":"2.0","result":{"b":[1,2],"a":"x"},"id":7})",
        R"({"id":1,"jsonrpc":"2.0","result":{"documents":[{"id":"d","seq":1}],"last":"d"}})",
        " {\n \"jsonrpc\" : \"2.0\" , \"result\" : [ 1 , { \"z\" : 1 , \"y\" : 2 } ] , \"id\" : 0 "
        "} ",
        R"({"jsonrpc":"1.0","result":"a\"b\\c\u00e9\/","id":18446744073709551615})",
        R"({"jsonrpc":"2.0","result":-0,"id":1})",
        R"({"jsonrpc":"2.0","result":1e2,"id":1})",
        R"({"jsonrpc":"2.0","result":{"a":1,"a":2},"id":1})",
        R"({"jsonrpc":"2.0","result":1,"\u0069d":1})",
        R"({"jsonrpc":"2.0","result":1,"id":1,"extra":[{"id":"x"}],"x":null,"x":2})",
        R"({"jsonrpc":"2.0","result":false,"error":null,"id":1})",
        // Left to the value decoder: arrays, errors, odd ids and members, repeated names.
        R"(["2.0",{"k":1},null,3])",
        R"(["2.0",1,null])",
        R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"nope","data":{"b":1,"a":2}},"id":1})",
        R"({"jsonrpc":"2.0","result":1,"error":{"code":3,"message":"m"},"id":1})",
        R"({"jsonrpc":"2.0","error":{"code":1},"id":1})",
        R"({"jsonrpc":"2.0","result":null,"id":1})",
        R"({"jsonrpc":"2.0","id":1})",
        R"({"jsonrpc":"2.0","result":1})",
        R"({"result":1,"id":1})",
        R"({"jsonrpc":2,"result":1,"id":1})",
        R"({"jsonrpc":"2.0","result":1,"id":1.0})",
        R"({"jsonrpc":"2.0","result":1,"id":-1})",
        R"({"jsonrpc":"2.0","result":1,"id":-0})",
        R"({"jsonrpc":"2.0","result":1,"id":1e2})",
        R"({"jsonrpc":"2.0","result":1,"id":18446744073709551616})",
        R"({"jsonrpc":"2.0","result":1,"id":"1"})",
        R"({"jsonrpc":"2.0","result":1,"id":null})",
        R"({"jsonrpc":"2.0","result":1,"result":2,"id":1})",
        R"({"jsonrpc":"2.0","result":1,"id":1,"id":2})",
        R"({"jsonrpc":"2.0","result":1,"id":1,"skip":1,"skip":2})",
        // A number too large in a skipped member is no fault to the value decoder.
        R"({"jsonrpc":"2.0","result":{"a":1},"id":1,"skip":1e400})",
        R"({"jsonrpc":"2.0","result":1e400,"id":1})",
        // Exponents of any length, in either decoder.
        R"({"jsonrpc":"2.0","result":[0e2147483648,1e-99999999999999999999],"id":1})",
        R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":-0e2147483648},"id":1})",
        R"({"jsonrpc":"2.0","result":1e2147483648,"id":1})",
        // Not JSON at all.
        "",
        R"({"jsonrpc":"2.0","result":1,"id":1}x)",
        R"({"jsonrpc":"2.0","result":[1,],"id":1})",
        "7",
        R"("2.0")",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        auto built = parse_rpc_response(body);
        auto written = parse_rpc_response_as_text(body);
        // Framed, whichever way the reply is decoded: the frame around exactly that text.
        auto framed =
            parse_rpc_response_as_text(body, nullptr, ResultWrapping{"<before>", "<after>"});
        ASSERT_EQ(built.ok(), written.ok());
        ASSERT_EQ(built.ok(), framed.ok());
        if (built) {
            EXPECT_EQ(written.value(), json::write(built.value()));
            EXPECT_EQ(framed.value(), "<before>" + written.value() + "<after>");
        } else {
            EXPECT_EQ(describe(written.error()), describe(built.error()));
            EXPECT_EQ(describe(framed.error()), describe(built.error()));
        }
    }
}

}  // namespace
}  // namespace zarn::openrpc
