// The two databases the demo starts with, so that the dashboard has something
// to show and the console something to search.
#include <string_view>

#include "demo/indexer.hpp"

namespace zarn::demo {

namespace {

// One database to create. Both views hold JSON text, parsed only when the samples are loaded.
struct Sample {
    const char* name;
    std::string_view schema;
    std::string_view documents;  // a JSON array
};

// Adjacent raw strings join into one literal with nothing between them, so a space at a break must
// stand inside one of the pieces.
constexpr Sample samples[] = {
    {"articles",
     R"({"fields":[{"name":"title","type":"text"},{"name":"body","type":"text"},)"
     R"({"name":"year","type":"u64"}]})",
     R"([{"title":"Inverted indexes in one page","body":"Every term points to the )"
     R"(documents that hold it, so a search reads a few short lists.","year":2021},)"
     R"({"title":"Ranking by term frequency","body":"Documents that mention a term )"
     R"(more often rank higher in a simple search.","year":2022},)"
     R"({"title":"Commit and reload","body":"Added documents become searchable after )"
     R"(a commit and a reload of the index.","year":2023},)"
     R"({"title":"Unix sockets for local services","body":"A socket file in the home )"
     R"(directory keeps the service private to its user.","year":2023},)"
     R"({"title":"Tokenising text","body":"Text is split into lower-case words before )"
     R"(it is indexed or searched.","year":2024}])"},
    {"recipes",
     R"({"fields":[{"name":"title","type":"text"},{"name":"ingredients","type":"text"},)"
     R"({"name":"minutes","type":"u64"}]})",
     R"([{"title":"Tomato soup","ingredients":"tomatoes onion garlic olive oil salt",)"
     R"("minutes":30},)"
     R"({"title":"Pancakes","ingredients":"flour milk eggs butter salt","minutes":20},)"
     R"({"title":"Garlic bread","ingredients":"bread garlic butter parsley","minutes":15},)"
     R"({"title":"Lentil stew","ingredients":"lentils carrots onion tomatoes cumin",)"
     R"("minutes":45}])"},
};

}  // namespace

// Fills each database through the same calls a client would use, in the order they depend on:
// create, select, add, commit, reload.
Indexer Indexer::with_samples() {
    Indexer indexer;
    for (const auto& sample : samples) {
        indexer.create(sample.name, json::read(sample.schema).value());
        // The calls below name no database and work on the selected one, so this must come before
        // them.
        indexer.select(sample.name);
        // Kept in a local because array refers into it; its elements are then copied into the
        // batch.
        auto documents = json::read(sample.documents).value();
        auto& array = documents.as_array();
        indexer.add_batch(std::vector<json::Value>(array.begin(), array.end()));
        indexer.commit();
        indexer.reload();
    }
    // Without this the last sample, "recipes", would still be selected when the first client
    // connects.
    indexer.selected_.reset();
    return indexer;
}

}  // namespace zarn::demo
