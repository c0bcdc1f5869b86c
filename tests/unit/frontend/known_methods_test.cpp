/*
 * Holds the frontend's method list to the discovery document and pins which methods are audited.
 * Both tests lean on known_methods: the first proves it equal to the document's list, so the
 * second can walk it and still cover each method the document names.
 */
#include "frontend/known_methods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "page/assets.hpp"

namespace zarn::frontend {
namespace {

TEST(KnownMethods, AreTheDiscoveryDocumentsMethodsInItsOrder) {
    auto document = json::read(assets::openrpc_json);
    ASSERT_TRUE(document.ok()) << document.error().message;
    std::vector<std::string> listed;
    for (const auto& method : document.value().at("methods").as_array()) {
        listed.emplace_back(method.at("name").as_string());
    }
    // Whole vectors are compared, so order, gaps and duplicates count: a method added to the
    // document fails here until known_methods has it in the same place.
    EXPECT_EQ(listed, std::vector<std::string>(known_methods.begin(), known_methods.end()));
    for (const std::string& name : listed) EXPECT_TRUE(is_known_method(name)) << name;
}

TEST(KnownMethods, AuditedAreTheChangesAndEveryUnknownMethod) {
    const std::vector<std::string> audited = {"db.create",    "db.delete",  "db.close",
                                              "db.select",    "doc.delete", "index.commit",
                                              "index.reload", "server.exit"};
    for (std::string_view method : known_methods) {
        const bool expected = std::find(audited.begin(), audited.end(), method) != audited.end();
        EXPECT_EQ(is_audited_method(method), expected) << method;
    }
    // Not a method of the document, however close to one.
    for (std::string_view method : {"", "db.Delete", "db.list ", "server.exit\n", "x.y", "doc"}) {
        // Matching is exact: "db.Delete" differs from "db.delete" in one letter's case, which
        // makes it unknown and therefore audited.
        EXPECT_FALSE(is_known_method(method)) << method;
        EXPECT_TRUE(is_audited_method(method)) << method;
    }
}

}  // namespace
}  // namespace zarn::frontend
