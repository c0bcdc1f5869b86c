#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"

// The demo backend's databases, kept in memory: enough of an indexer to give the
// admin page and its console something real to show, with no search engine behind it.
namespace zarn::demo {

// Errors of the indexer's own, as JSON-RPC application codes (the range below
// -32000 that JSON-RPC leaves to servers).
struct IndexerError {
    int code;
    std::string message;
    std::string name;  // the database concerned, empty when none
};

inline constexpr int database_not_found = -32001;
inline constexpr int database_exists = -32002;
inline constexpr int no_database_selected = -32003;

struct DatabaseSummary {
    std::string name;
    std::uint64_t doc_count = 0;   // committed documents
    std::uint64_t size_bytes = 0;  // compact JSON size of the committed documents
    std::string_view status;       // "open" or "closed"
};

// What a search asks for: documents holding every term, in `field` or, when it
// is empty, in any field. No terms matches every document.
struct Query {
    std::string field;
    std::vector<std::string> terms;
};

struct Hit {
    std::uint64_t id;
    std::uint64_t score;          // how often the terms occur in the matched fields
    const json::Value* document;  // valid until the next change of the database
};

struct SearchResult {
    std::uint64_t total = 0;  // matches before limit and offset
    std::vector<Hit> hits;    // best first; equal scores in order of addition
};

// Lower-cased words of `text`: runs of ASCII letters and digits and of bytes
// from 0x80 up (so that UTF-8 words stay whole).
std::vector<std::string> words_of(std::string_view text);

// Databases by name, one of them selected for the document and search calls.
// Changes go through a log of pending operations: index.commit applies them,
// index.reload lets searches see what was committed. Not thread-safe: the demo
// serves everything from one thread.
class Indexer {
  public:
    template <class T>
    using Outcome = Result<T, IndexerError>;

    // Two small databases, "articles" and "recipes", committed and searchable.
    static Indexer with_samples();

    std::vector<DatabaseSummary> list() const;
    std::uint64_t total_docs() const;
    std::size_t database_count() const { return databases_.size(); }

    Outcome<Unit> create(const std::string& name, json::Value schema);
    Outcome<Unit> remove(const std::string& name);
    // Frees the database's reader and leaves it unselected; select opens it again.
    Outcome<Unit> close(const std::string& name);
    Outcome<Unit> select(const std::string& name);

    // The selected database.
    Outcome<DatabaseSummary> info() const;
    Outcome<std::uint64_t> pending_operations() const;
    Outcome<const json::Value*> schema() const;

    // Queued until the next commit; give the number of operations now pending.
    Outcome<std::uint64_t> add(json::Value document);
    Outcome<std::uint64_t> add_batch(std::vector<json::Value> documents);
    // Documents whose `field` equals `value` (compared as text for numbers and booleans).
    Outcome<std::uint64_t> remove_matching(std::string field, std::string value);

    // Applies the pending operations in their order; gives the committed count.
    Outcome<std::uint64_t> commit();
    Outcome<std::uint64_t> reload();

    // Over the documents committed up to the last reload.
    Outcome<SearchResult> search(const Query& query, std::uint64_t limit,
                                 std::uint64_t offset) const;
    Outcome<std::uint64_t> count(const Query& query) const;

  private:
    struct Document {
        std::uint64_t id;
        json::Value fields;
        std::size_t size_bytes;
    };
    struct Removal {
        std::string field;
        std::string value;
    };
    using Operation = std::variant<Document, Removal>;
    struct Database {
        json::Value schema;
        std::vector<Document> committed;
        std::vector<Document> searchable;  // the committed documents as of the last reload
        std::vector<Operation> pending;
        bool open = true;
        std::uint64_t next_id = 1;
    };

    Outcome<Database*> selected();
    Outcome<const Database*> selected() const;
    std::uint64_t score(const Document& document, const Query& query) const;

    std::map<std::string, Database, std::less<>> databases_;
    std::optional<std::string> selected_;
};

}  // namespace zarn::demo
