/*
 * Checks the stored OpenRPC document at three levels: the handler returns it unchanged, its text
 * is exactly what the JSON writer would produce, and its parsed content matches a table written
 * out by hand. The table in expected_methods() repeats the content, so a change to a method has to
 * be made in both places. The fixture parses the text afresh for each test, and expect_schema()
 * serves for parameters and results alike.
 */
#include "frontend/openrpc_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "page/assets.hpp"

namespace zarn::frontend {
namespace {

using Headers = std::vector<std::pair<http::HeaderText, http::HeaderText>>;

// A value of another kind gives a text that matches no expected one, so the comparison fails with
// a readable message. The view points into `value`, which must outlive it.
std::string_view text_of(const boost::json::value& value) {
    return value.is_string() ? std::string_view(value.get_string()) : "(not a string)";
}

TEST(HandleOpenrpc, AnswersTheStoredDocumentWithOneHeader) {
    // The socket path leads nowhere and the answer is still 200, because the document is served
    // without asking the backend.
    http::HttpResponse response = handle_openrpc(IndexerProxy{"/nonexistent.sock"});
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.headers, (Headers{{"content-type", "application/json"}}));
    EXPECT_EQ(response.body, assets::openrpc_json);
}

TEST(OpenrpcDocument, IsStoredInItsCompactOrderedForm) {
    const std::string_view text = assets::openrpc_json;
    // Any edit that changes the length of the document needs this number changed too.
    EXPECT_EQ(text.size(), 3899u);
    auto document = json::read(text);
    ASSERT_TRUE(document.ok()) << document.error().message;
    // Stray whitespace, or a value spelt in another way than the writer spells it, fails here.
    EXPECT_EQ(json::write(document.value()), text);
}

struct Param {
    std::string name;
    std::string type;
    bool required;
};

struct Method {
    std::string name;
    std::string description;
    std::vector<Param> params;
    std::string result_name;
    // Left empty, it demands a result schema that has no "properties" member at all.
    std::vector<std::pair<std::string, std::string>> result_properties;
};

// The order counts, as entry i is compared with method i of the document. The table is built on
// the first call and handed out by reference after that.
const std::vector<Method>& expected_methods() {
    static const std::vector<Method> methods = {
        {"rpc.discover", "Returns the OpenRPC discovery document", {}, "OpenRPC Schema", {}},
        {"rpc.health", "Health check", {}, "HealthResult", {{"status", "string"}}},
        {"server.ping",
         "Health check with version",
         {},
         "PingResult",
         {{"status", "string"}, {"version", "string"}}},
        {"server.stats",
         "Server statistics",
         {},
         "StatsResult",
         {{"databases", "integer"}, {"total_docs", "integer"}, {"uptime_secs", "integer"}}},
        {"server.exit",
         "Initiate a clean server shutdown",
         {},
         "ExitResult",
         {{"message", "string"}, {"success", "boolean"}}},
        {"db.list", "List all available databases/indexes", {}, "DatabaseList", {}},
        {"db.create",
         "Create a new database/index with a schema",
         {{"name", "string", true}, {"schema", "object", true}},
         "CreateResult",
         {}},
        {"db.delete", "Delete a database/index", {{"name", "string", true}}, "DeleteResult", {}},
        {"db.close",
         "Close a database/index to free memory",
         {{"name", "string", true}},
         "CloseResult",
         {}},
        {"db.select",
         "Select a database/index for subsequent operations",
         {{"name", "string", true}},
         "SelectResult",
         {}},
        {"db.info", "Get information about the currently selected database", {}, "InfoResult", {}},
        {"schema.get", "Get the schema of the current database", {}, "SchemaResult", {}},
        {"doc.add", "Add a single document", {{"document", "object", true}}, "AddResult", {}},
        {"doc.add_batch",
         "Add multiple documents in a batch",
         {{"documents", "array", true}},
         "BatchAddResult",
         {}},
        {"doc.delete",
         "Delete documents matching a term",
         {{"field", "string", true}, {"value", "string", true}},
         "DeleteResult",
         {}},
        {"index.commit", "Commit pending changes to the index", {}, "CommitResult", {}},
        {"index.reload", "Reload the index to see committed changes", {}, "ReloadResult", {}},
        {"search.query",
         "Execute a search query",
         {{"query", "object", true}, {"limit", "integer", false}, {"offset", "integer", false}},
         "SearchResult",
         {}},
        {"search.count",
         "Count documents matching a query",
         {{"query", "object", true}},
         "CountResult",
         {}},
    };
    return methods;
}

// A schema holding only "type" and, when given, "properties" of bare types.
void expect_schema(const boost::json::value& schema, std::string_view type,
                   const std::vector<std::pair<std::string, std::string>>& properties = {}) {
    // A failed ASSERT in this helper leaves only the helper; the calling test goes on with its
    // next check.
    ASSERT_TRUE(schema.is_object());
    const auto& object = schema.as_object();
    // The count rules out further members: 1 for "type" alone, 2 with "properties" beside it.
    EXPECT_EQ(object.size(), properties.empty() ? 1u : 2u);
    EXPECT_EQ(text_of(object.at("type")), type);
    if (properties.empty()) return;
    const auto& actual = object.at("properties").as_object();
    // With equal sizes, finding each expected name below proves that there is no unexpected one.
    // Their order is not compared.
    ASSERT_EQ(actual.size(), properties.size());
    for (const auto& [name, property_type] : properties) {
        SCOPED_TRACE("property " + name);
        ASSERT_TRUE(actual.contains(name));
        // The whole object is compared, so a property that holds anything beside its type fails.
        EXPECT_EQ(actual.at(name),
                  boost::json::value(boost::json::object{{"type", property_type}}));
    }
}

class OpenrpcDocumentContent : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the bodies may call as_object() on
    // the root without a check of their own.
    void SetUp() override {
        auto read = json::read(assets::openrpc_json);
        ASSERT_TRUE(read.ok()) << read.error().message;
        document = std::move(read).value();
        ASSERT_TRUE(document.is_object());
    }
    boost::json::value document;
};

TEST_F(OpenrpcDocumentContent, DescribesTheApi) {
    const auto& root = document.as_object();
    // These are "openrpc", "info" and "methods"; the last is left to the next test.
    EXPECT_EQ(root.size(), 3u);
    EXPECT_EQ(text_of(root.at("openrpc")), "1.2.6");
    // Objects are compared as values, without regard to the order of their members.
    auto info = json::read(
        R"({"description":"A Tantivy-based full-text search server","title":"ZarnIndex API",)"
        R"("version":"0.1.3"})");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(root.at("info"), info.value());
}

TEST_F(OpenrpcDocumentContent, ListsTheMethodsInOrder) {
    const auto& methods = document.at("methods").as_array();
    const auto& expected = expected_methods();
    // Both lengths are asserted before the loop, so that one index is in range for both lists.
    ASSERT_EQ(methods.size(), 19u);
    ASSERT_EQ(expected.size(), 19u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Method& want = expected[i];
        SCOPED_TRACE("method " + std::to_string(i + 1) + " " + want.name);
        const auto& method = methods[i].as_object();
        // Name, description, params and result, and nothing else.
        EXPECT_EQ(method.size(), 4u);
        EXPECT_EQ(text_of(method.at("name")), want.name);
        EXPECT_EQ(text_of(method.at("description")), want.description);

        const auto& params = method.at("params").as_array();
        // Must stop the test on a mismatch, since the loop below indexes want.params with the
        // document's count.
        ASSERT_EQ(params.size(), want.params.size());
        for (std::size_t p = 0; p < params.size(); ++p) {
            SCOPED_TRACE("param " + want.params[p].name);
            const auto& param = params[p].as_object();
            EXPECT_EQ(text_of(param.at("name")), want.params[p].name);
            expect_schema(param.at("schema"), want.params[p].type);
            // Optional parameters carry no "required" member at all.
            if (want.params[p].required) {
                // Name and schema, with "required" as the third.
                EXPECT_EQ(param.size(), 3u);
                // The kind is tested first, so get_bool() is not called on a value that is no
                // bool.
                EXPECT_TRUE(param.at("required").is_bool() && param.at("required").get_bool());
            } else {
                EXPECT_EQ(param.size(), 2u);
                EXPECT_FALSE(param.contains("required"));
            }
        }

        const auto& result = method.at("result").as_object();
        EXPECT_EQ(result.size(), 2u);
        EXPECT_EQ(text_of(result.at("name")), want.result_name);
        expect_schema(result.at("schema"), "object", want.result_properties);
    }
}

}  // namespace
}  // namespace zarn::frontend
