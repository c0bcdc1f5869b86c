#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>
#include <string>

#include "openrpc/response.hpp"

namespace zarn::openrpc {
namespace {

// With the caller's storage, the kept values are built there and nowhere else, so that the caller
// can drop them all at once with its arena; without it they carry an arena of their own.
TEST(ResponseStorage, ResultAndErrorDataAreBuiltInTheCallersStorage) {
    struct {
        const char* body;
        bool is_error;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"ids":["a","b"],"n":2}})", false},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"m","data":{"x":[1,"two"]}}})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        boost::json::monotonic_resource arena;
        auto outcome = parse_rpc_response(c.body, &arena);
        const json::Value* kept = nullptr;
        if (c.is_error) {
            ASSERT_FALSE(outcome);
            ASSERT_EQ(outcome.error().kind(), OpenRpcError::Kind::RpcError);
            ASSERT_TRUE(outcome.error().data());
            kept = &*outcome.error().data();
        } else {
            ASSERT_TRUE(outcome);
            kept = &outcome.value();
        }
        EXPECT_EQ(kept->storage().get(), &arena);
        const auto& inner = kept->as_object().begin()->value();
        EXPECT_EQ(inner.storage().get(), &arena);

        // The same body without storage decodes to the same value in an arena of its own.
        auto own = parse_rpc_response(c.body);
        const json::Value& other = c.is_error ? *own.error().data() : own.value();
        EXPECT_EQ(other, *kept);
        EXPECT_NE(other.storage().get(), &arena);
    }
}

}  // namespace
}  // namespace zarn::openrpc
