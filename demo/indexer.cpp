/*
 * Holds named databases of JSON documents in memory and searches them by counting words. Additions
 * and removals queue in pending, commit applies them to committed, and reload copies committed to
 * searchable, the list that search and count read; a new document is found after both steps, in
 * that order. These calls work on the database chosen by select. remove and close drop the
 * selection when it names their database, so a selected one exists and is open.
 */
#include "demo/indexer.hpp"

#include <algorithm>
#include <utility>

namespace zarn::demo {

namespace {

// Takes an unsigned char because plain char may be signed: a UTF-8 byte such as 0xC3 would then be
// negative and fail the test for 0x80.
bool is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

IndexerError not_found(const std::string& name) {
    return IndexerError{database_not_found, "Database not found", name};
}

// Words of a field's value: strings are split, numbers and booleans count as
// one word each, arrays and objects are searched through.
void collect_words(const json::Value& value, std::vector<std::string>& out) {
    switch (value.kind()) {
        case boost::json::kind::string: {
            auto words = words_of(value.get_string());
            out.insert(out.end(), std::make_move_iterator(words.begin()),
                       std::make_move_iterator(words.end()));
            break;
        }
        case boost::json::kind::array:
            for (const auto& element : value.get_array()) collect_words(element, out);
            break;
        case boost::json::kind::object:
            // Member names are not collected, so a search over all fields finds values and not
            // field names.
            for (const auto& member : value.get_object()) collect_words(member.value(), out);
            break;
        case boost::json::kind::null:
            break;
        default:
            // The JSON text goes in whole: -5 stays "-5", where words_of would drop the sign.
            out.push_back(json::write(value));
            break;
    }
}

// Looks at the top level of the document and compares strings exactly, case included. A missing
// field, null, an array or an object matches nothing; the number 7 and the string "7" both match
// "7".
bool field_equals(const json::Value& fields, const std::string& field, const std::string& value) {
    const auto* object = fields.if_object();
    if (object == nullptr) return false;
    const auto* member = object->if_contains(field);
    if (member == nullptr) return false;
    if (const auto* text = member->if_string()) return *text == value;
    if (member->is_number() || member->is_bool()) return json::write(*member) == value;
    return false;
}

}  // namespace

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
        // Separators at the end of the text lead here: in "hi!" the second round skips the mark
        // and finds no word left.
        if (i == start) continue;
        std::string word(text.substr(start, i - start));
        for (char& c : word) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<DatabaseSummary> Indexer::list() const {
    std::vector<DatabaseSummary> out;
    out.reserve(databases_.size());
    for (const auto& [name, db] : databases_) {
        // The figures come from committed, so queued operations do not show and a closed database
        // still reports its documents.
        DatabaseSummary summary{name, db.committed.size(), 0, db.open ? "open" : "closed"};
        for (const auto& d : db.committed) summary.size_bytes += d.size_bytes;
        out.push_back(std::move(summary));
    }
    return out;
}

std::uint64_t Indexer::total_docs() const {
    std::uint64_t total = 0;
    for (const auto& [name, db] : databases_) total += db.committed.size();
    return total;
}

Indexer::Outcome<Unit> Indexer::create(const std::string& name, json::Value schema) {
    if (databases_.contains(name)) {
        return IndexerError{database_exists, "Database already exists", name};
    }
    Database db;
    db.schema = std::move(schema);
    databases_.emplace(name, std::move(db));
    return Unit{};
}

Indexer::Outcome<Unit> Indexer::remove(const std::string& name) {
    auto found = databases_.find(name);
    if (found == databases_.end()) return not_found(name);
    databases_.erase(found);
    // selected() looks the name up without checking that it is found, so the selection must not
    // outlive the database.
    if (selected_ == name) selected_.reset();
    return Unit{};
}

Indexer::Outcome<Unit> Indexer::close(const std::string& name) {
    auto found = databases_.find(name);
    if (found == databases_.end()) return not_found(name);
    found->second.open = false;
    // clear alone keeps the vector's capacity; shrink_to_fit asks for it to be released. committed
    // and pending stay, so queued operations survive closing.
    found->second.searchable.clear();
    found->second.searchable.shrink_to_fit();
    if (selected_ == name) selected_.reset();
    return Unit{};
}

Indexer::Outcome<Unit> Indexer::select(const std::string& name) {
    auto found = databases_.find(name);
    if (found == databases_.end()) return not_found(name);
    Database& db = found->second;
    // Opening works like a reload. A database that is already open keeps its snapshot, so
    // selecting it again does not reveal later commits.
    if (!db.open) {
        db.open = true;
        db.searchable = db.committed;
    }
    selected_ = name;
    return Unit{};
}

Indexer::Outcome<Indexer::Database*> Indexer::selected() {
    if (!selected_) return IndexerError{no_database_selected, "No database selected", {}};
    // The pointer stays good while the entry exists, as std::map does not move its elements.
    return &databases_.find(*selected_)->second;
}

Indexer::Outcome<const Indexer::Database*> Indexer::selected() const {
    if (!selected_) return IndexerError{no_database_selected, "No database selected", {}};
    return &databases_.find(*selected_)->second;
}

Indexer::Outcome<DatabaseSummary> Indexer::info() const {
    auto db = selected();
    if (!db) return std::move(db).error();
    for (auto& summary : list()) {
        if (summary.name == *selected_) return summary;
    }
    return not_found(*selected_);
}

Indexer::Outcome<std::uint64_t> Indexer::pending_operations() const {
    auto db = selected();
    if (!db) return std::move(db).error();
    return std::uint64_t{db.value()->pending.size()};
}

Indexer::Outcome<const json::Value*> Indexer::schema() const {
    auto db = selected();
    if (!db) return std::move(db).error();
    return &db.value()->schema;
}

Indexer::Outcome<std::uint64_t> Indexer::add(json::Value document) {
    std::vector<json::Value> one;
    one.push_back(std::move(document));
    return add_batch(std::move(one));
}

Indexer::Outcome<std::uint64_t> Indexer::add_batch(std::vector<json::Value> documents) {
    auto found = selected();
    if (!found) return std::move(found).error();
    Database& db = *found.value();
    for (auto& fields : documents) {
        // Measured before the next line moves fields away.
        const std::size_t size = json::write(fields).size();
        // The id is given out on queueing, not on commit, and is not reused after a removal.
        db.pending.emplace_back(Document{db.next_id++, std::move(fields), size});
    }
    return std::uint64_t{db.pending.size()};
}

Indexer::Outcome<std::uint64_t> Indexer::remove_matching(std::string field, std::string value) {
    auto found = selected();
    if (!found) return std::move(found).error();
    Database& db = *found.value();
    // Matching waits for commit, so a removal counts as one operation however many documents it
    // hits, even none.
    db.pending.emplace_back(Removal{std::move(field), std::move(value)});
    return std::uint64_t{db.pending.size()};
}

Indexer::Outcome<std::uint64_t> Indexer::commit() {
    auto found = selected();
    if (!found) return std::move(found).error();
    Database& db = *found.value();
    // Order decides: a removal hits documents already committed or queued ahead of it, while a
    // matching one queued behind it survives.
    for (auto& operation : db.pending) {
        if (auto* document = std::get_if<Document>(&operation)) {
            db.committed.push_back(std::move(*document));
        } else {
            const auto& removal = std::get<Removal>(operation);
            std::erase_if(db.committed, [&](const Document& d) {
                return field_equals(d.fields, removal.field, removal.value);
            });
        }
    }
    db.pending.clear();
    return std::uint64_t{db.committed.size()};
}

Indexer::Outcome<std::uint64_t> Indexer::reload() {
    auto found = selected();
    if (!found) return std::move(found).error();
    Database& db = *found.value();
    // A full copy, so later commits can change committed without touching what searches read.
    db.searchable = db.committed;
    return std::uint64_t{db.searchable.size()};
}

std::uint64_t Indexer::score(const Document& document, const Query& query) const {
    // Must not be 0, which search and count take as no match.
    if (query.terms.empty()) return 1;
    std::vector<std::string> words;
    if (query.field.empty()) {
        collect_words(document.fields, words);
    } else if (const auto* object = document.fields.if_object()) {
        if (const auto* member = object->if_contains(query.field)) collect_words(*member, words);
    }
    std::uint64_t total = 0;
    // For the words egg, milk, egg the terms egg and milk give 2 + 1 = 3; adding flour gives 0.
    // Terms are compared as they come, so they must be lower-cased to match words from strings.
    for (const auto& term : query.terms) {
        const auto n = static_cast<std::uint64_t>(std::count(words.begin(), words.end(), term));
        if (n == 0) return 0;
        total += n;
    }
    return total;
}

Indexer::Outcome<SearchResult> Indexer::search(const Query& query, std::uint64_t limit,
                                               std::uint64_t offset) const {
    auto found = selected();
    if (!found) return std::move(found).error();
    SearchResult result;
    // Hits point into searchable instead of copying the fields, so they depend on that list
    // staying as it is.
    for (const auto& document : found.value()->searchable) {
        if (auto s = score(document, query))
            result.hits.push_back(Hit{document.id, s, &document.fields});
    }
    result.total = result.hits.size();
    std::stable_sort(result.hits.begin(), result.hits.end(),
                     [](const Hit& a, const Hit& b) { return a.score > b.score; });
    // With 5 hits, offset 2 and limit 2, two are erased and the remaining 3 cut to 2, while total
    // stays 5. An offset of 7 is clamped to 5, which keeps the erase range inside the vector.
    const auto skip = std::min<std::uint64_t>(offset, result.hits.size());
    result.hits.erase(result.hits.begin(), result.hits.begin() + static_cast<std::ptrdiff_t>(skip));
    if (result.hits.size() > limit) result.hits.resize(limit);
    return result;
}

Indexer::Outcome<std::uint64_t> Indexer::count(const Query& query) const {
    auto found = selected();
    if (!found) return std::move(found).error();
    std::uint64_t n = 0;
    for (const auto& document : found.value()->searchable) {
        // The same test as in search, so the count equals its total.
        if (score(document, query) > 0) ++n;
    }
    return n;
}

}  // namespace zarn::demo
