/*
 * Checks that each factory of the error type sets its kind and keeps the message, and that only an
 * RPC error built with data reports any. The RPC case also follows the code through a move.
 */
#include "openrpc/error.hpp"

#include <gtest/gtest.h>

namespace zarn::openrpc {
namespace {

TEST(OpenRpcError, MessageKindsKeepTheirMessage) {
    using Kind = OpenRpcError::Kind;
    const struct {
        OpenRpcError error;
        Kind kind;
    } cases[] = {
        {OpenRpcError::connection_error("c"), Kind::ConnectionError},
        {OpenRpcError::serialization_error("c"), Kind::SerializationError},
        {OpenRpcError::parse_error("c"), Kind::ParseError},
        {OpenRpcError::http_error("c"), Kind::HttpError},
        {OpenRpcError::timeout("c"), Kind::Timeout},
        {OpenRpcError::invalid_response("c"), Kind::InvalidResponse},
    };
    for (const auto& c : cases) {
        // Cast to a number because the trace needs something it can print.
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.message(), "c");
        EXPECT_FALSE(c.error.data().has_value());
    }
}

TEST(OpenRpcError, RpcErrorCarriesCodeMessageAndData) {
    // The nested braces build an object with one member, not an array, as the written form below
    // confirms.
    auto error = OpenRpcError::rpc_error(-32000, "busy", json::Value{{"k", 1}});
    EXPECT_EQ(error.kind(), OpenRpcError::Kind::RpcError);
    EXPECT_EQ(error.code(), -32000);
    EXPECT_EQ(error.message(), "busy");
    ASSERT_TRUE(error.data().has_value());
    EXPECT_EQ(json::write(*error.data()), R"({"k":1})");

    OpenRpcError moved = std::move(error);
    EXPECT_EQ(moved.code(), -32000);
    // Data left out stays absent and does not turn into a JSON null.
    EXPECT_FALSE(OpenRpcError::rpc_error(1, "m", std::nullopt).data().has_value());
}

}  // namespace
}  // namespace zarn::openrpc
