/*
 * Answers JSON-RPC calls by looking the method name up in a static table whose rows pair a
 * parameter list with a handler. RpcMethods::call finds the row, bind_params turns the request's
 * params into checked pointers in the row's order, and the handler reads them without testing
 * their kinds again. Handlers share one Context, and the selected database is state of its
 * indexer, so calls such as "doc.add" carry no database name. The arguments point into the
 * request's params, which must therefore outlive the call.
 */
#include "demo/rpc_methods.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "page/assets.hpp"

namespace zarn::demo {

namespace {

using boost::json::object;
using Context = RpcMethods::Context;

// A new kind needs a case in both has_kind and kind_text: one decides what is accepted, the other
// words the refusal.
enum class Kind { string, object, array, count };

struct ParamSpec {
    std::string_view name;
    Kind kind;
    bool required;
};

// The parameters of one call, in the order of the method's ParamSpecs; nullptr
// for those not given.
using Args = std::array<const json::Value*, 3>;
using Outcome = Result<json::Value, RpcError>;
using Handler = Outcome (*)(Context&, const Args&);

// One row of the table below. param_count says how many slots of params are in use; the rest are
// value-initialized and must not be read. A method with a fourth parameter needs a larger array
// both here and in Args.
struct Method {
    std::string_view name;
    std::array<ParamSpec, 3> params;
    std::size_t param_count;
    Handler handler;
};

// The message stays the fixed text for this code; what went wrong in this call travels in data.
RpcError bad_params(std::string detail) {
    return RpcError{invalid_params, "Invalid params", json::Value(std::move(detail))};
}

// The indexer's code and message pass through unchanged. Data is present only when the error names
// something, so clients must not count on it.
RpcError from_indexer(IndexerError error) {
    std::optional<json::Value> data;
    if (!error.name.empty()) data = json::Value(object{{"name", std::move(error.name)}});
    return RpcError{error.code, std::move(error.message), std::move(data)};
}

std::string_view kind_text(Kind kind) {
    switch (kind) {
        case Kind::string:
            return "a string";
        case Kind::object:
            return "an object";
        case Kind::array:
            return "an array";
        case Kind::count:
            return "a non-negative integer";
    }
    // Reached only by a value outside the enum. The switch has no default, so that compilers can
    // warn about an enumerator left out.
    return "";
}

bool has_kind(const json::Value& value, Kind kind) {
    switch (kind) {
        case Kind::string:
            return value.is_string();
        case Kind::object:
            return value.is_object();
        case Kind::array:
            return value.is_array();
        case Kind::count:
            // The JSON parser stores an integer as int64 when it fits and as uint64 only above
            // that, so both forms must be accepted: 10 arrives as int64, 9223372036854775808 as
            // uint64. A number written 10.0 is a double and is refused.
            return value.is_uint64() || (value.is_int64() && value.get_int64() >= 0);
    }
    return false;
}

// Expects a value that passed has_kind for Kind::count; a negative int64 would wrap to a huge
// number in the cast.
std::uint64_t count_of(const json::Value* value, std::uint64_t fallback) {
    if (value == nullptr) return fallback;
    return value->is_uint64() ? value->get_uint64()
                              : static_cast<std::uint64_t>(value->get_int64());
}

// Only for required string parameters: a null pointer or another kind breaks the precondition of
// get_string.
std::string text_of(const json::Value* value) { return std::string(value->get_string()); }

// Sets "success" last, so it is true even if extra already holds a member of that name.
json::Value success(object extra = {}) {
    extra["success"] = true;
    return extra;
}

json::Value named_success(const std::string& name) { return success(object{{"name", name}}); }

json::Value summary_json(const DatabaseSummary& db) {
    return json::Value(object{{"name", db.name},
                              {"doc_count", db.doc_count},
                              {"size_bytes", db.size_bytes},
                              {"status", db.status}});
}

// Database names become paths in a real indexer: keep them to one safe word.
bool is_database_name(std::string_view name) {
    // The length counts bytes: 64 pass, 65 do not.
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name) {
        // Explicit ranges keep the test independent of the locale. Dots, slashes and all bytes of
        // non-ASCII characters fail, so "my-db_2" passes and "my.db" does not.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// {"text": "words to find", "field": "only this field"}; both optional, and
// an empty query matches every document.
Result<Query, RpcError> query_of(const json::Value& value) {
    // Callers pass an argument bound as Kind::object, which get_object relies on. Members other
    // than the two below are ignored.
    const object& members = value.get_object();
    Query query;
    if (const auto* text = members.if_contains("text")) {
        if (!text->is_string()) return bad_params("query.text must be a string");
        query.terms = words_of(text->get_string());
    }
    if (const auto* field = members.if_contains("field")) {
        if (!field->is_string()) return bad_params("query.field must be a string");
        query.field = std::string(field->get_string());
    }
    return query;
}

// Joins an indexer call to the making of its reply: a failure becomes an RpcError and make is
// skipped. make runs before this returns, so the handlers' lambdas may capture their locals by
// reference.
template <class T, class F>
Outcome then(Indexer::Outcome<T> outcome, F&& make) {
    if (!outcome) return from_indexer(std::move(outcome).error());
    return make(std::move(outcome).value());
}

// extra holds further members for the reply. It is moved from inside the lambda, which is sound
// because then calls it at most once.
Outcome pending_reply(Indexer::Outcome<std::uint64_t> outcome, object extra = {}) {
    return then(std::move(outcome), [&](std::uint64_t pending) {
        extra["pending_operations"] = pending;
        return success(std::move(extra));
    });
}

constexpr ParamSpec name_param{"name", Kind::string, true};

// Names are matched exactly, first row first. The order of a row's ParamSpecs is also the order
// for positional params and the index the handler uses, so reordering them changes the API and
// breaks the handler's a[0], a[1].
const Method methods[] = {
    {"rpc.discover", {}, 0, [](Context& c, const Args&) -> Outcome { return c.discovery; }},
    {"rpc.health",
     {},
     0,
     [](Context&, const Args&) -> Outcome {
         return json::Value(object{{"status", "ok"}});
     }},
    {"server.ping",
     {},
     0,
     [](Context&, const Args&) -> Outcome {
         return json::Value(object{{"status", "ok"}, {"version", ZARN_VERSION}});
     }},
    {"server.stats",
     {},
     0,
     [](Context& c, const Args&) -> Outcome {
         // The steady clock does not follow changes of the wall clock, so the uptime never runs
         // backwards. duration_cast drops the fraction: 59.9 seconds are reported as 59.
         const auto up = std::chrono::steady_clock::now() - c.started;
         return json::Value(
             object{{"databases", c.indexer.database_count()},
                    {"total_docs", c.indexer.total_docs()},
                    {"uptime_secs", std::chrono::duration_cast<std::chrono::seconds>(up).count()}});
     }},
    {"server.exit",
     {},
     0,
     [](Context& c, const Args&) -> Outcome {
         // Runs before the reply exists, so the callback must return rather than end the process.
         // An empty std::function would throw here.
         c.on_exit();
         return success(object{{"message", "Server shutting down"}});
     }},
    {"db.list",
     {},
     0,
     [](Context& c, const Args&) -> Outcome {
         boost::json::array databases;
         for (const auto& db : c.indexer.list()) databases.push_back(summary_json(db));
         return json::Value(object{{"databases", std::move(databases)}});
     }},
    {"db.create",
     {name_param, ParamSpec{"schema", Kind::object, true}},
     2,
     [](Context& c, const Args& a) -> Outcome {
         std::string name = text_of(a[0]);
         if (!is_database_name(name)) {
             return bad_params("name must be 1 to 64 letters, digits, '_' or '-'");
         }
         return then(c.indexer.create(name, *a[1]), [&](Unit) { return named_success(name); });
     }},
    {"db.delete",
     {name_param},
     1,
     [](Context& c, const Args& a) -> Outcome {
         std::string name = text_of(a[0]);
         return then(c.indexer.remove(name), [&](Unit) { return named_success(name); });
     }},
    {"db.close",
     {name_param},
     1,
     [](Context& c, const Args& a) -> Outcome {
         std::string name = text_of(a[0]);
         return then(c.indexer.close(name), [&](Unit) { return named_success(name); });
     }},
    {"db.select",
     {name_param},
     1,
     [](Context& c, const Args& a) -> Outcome {
         std::string name = text_of(a[0]);
         return then(c.indexer.select(name), [&](Unit) { return named_success(name); });
     }},
    {"db.info",
     {},
     0,
     [](Context& c, const Args&) -> Outcome {
         // Kept as an outcome and opened only once info has succeeded, so that a failure of info
         // is answered as an error first.
         auto pending = c.indexer.pending_operations();
         return then(c.indexer.info(), [&](DatabaseSummary db) {
             json::Value info = summary_json(db);
             info.as_object()["pending_operations"] = pending.value();
             return info;
         });
     }},
    {"schema.get",
     {},
     0,
     [](Context& c, const Args&) -> Outcome {
         return then(c.indexer.schema(), [&](const json::Value* schema) -> json::Value {
             return json::Value(
                 object{{"name", c.indexer.info().value().name}, {"schema", *schema}});
         });
     }},
    {"doc.add",
     {ParamSpec{"document", Kind::object, true}},
     1,
     [](Context& c, const Args& a) -> Outcome { return pending_reply(c.indexer.add(*a[0])); }},
    {"doc.add_batch",
     {ParamSpec{"documents", Kind::array, true}},
     1,
     [](Context& c, const Args& a) -> Outcome {
         const auto& array = a[0]->get_array();
         // Checks the whole array before the indexer sees it, so one bad entry means that none is
         // added. With a number in third place the error names documents[2].
         for (std::size_t i = 0; i < array.size(); ++i) {
             if (!array[i].is_object()) {
                 return bad_params("documents[" + std::to_string(i) + "] must be an object");
             }
         }
         return pending_reply(
             c.indexer.add_batch(std::vector<json::Value>(array.begin(), array.end())),
             object{{"count", array.size()}});
     }},
    {"doc.delete",
     {ParamSpec{"field", Kind::string, true}, ParamSpec{"value", Kind::string, true}},
     2,
     [](Context& c, const Args& a) -> Outcome {
         return pending_reply(c.indexer.remove_matching(text_of(a[0]), text_of(a[1])));
     }},
    {"index.commit",
     {},
     0,
     [](Context& c, const Args&) -> Outcome {
         return then(c.indexer.commit(), [](std::uint64_t n) {
             return success(object{{"doc_count", n}});
         });
     }},
    {"index.reload",
     {},
     0,
     [](Context& c, const Args&) -> Outcome {
         return then(c.indexer.reload(), [](std::uint64_t n) {
             return success(object{{"doc_count", n}});
         });
     }},
    {"search.query",
     {ParamSpec{"query", Kind::object, true}, ParamSpec{"limit", Kind::count, false},
      ParamSpec{"offset", Kind::count, false}},
     3,
     [](Context& c, const Args& a) -> Outcome {
         auto query = query_of(*a[0]);
         if (!query) return std::move(query).error();
         // The defaults are also echoed in the reply: a call with only a query reports limit 10
         // and offset 0.
         const std::uint64_t limit = count_of(a[1], 10);
         const std::uint64_t offset = count_of(a[2], 0);
         return then(c.indexer.search(query.value(), limit, offset), [&](SearchResult found) {
             boost::json::array hits;
             for (const auto& hit : found.hits) {
                 hits.push_back(
                     object{{"id", hit.id}, {"score", hit.score}, {"doc", *hit.document}});
             }
             return json::Value(object{{"hits", std::move(hits)},
                                       {"limit", limit},
                                       {"offset", offset},
                                       {"total", found.total}});
         });
     }},
    {"search.count",
     {ParamSpec{"query", Kind::object, true}},
     1,
     [](Context& c, const Args& a) -> Outcome {
         auto query = query_of(*a[0]);
         if (!query) return std::move(query).error();
         return then(c.indexer.count(query.value()), [](std::uint64_t n) {
             return json::Value(object{{"count", n}});
         });
     }},
};

// Takes the call's parameters by name or by position and checks their kinds.
Result<Args, RpcError> bind_params(const Method& method, const json::Value* params) {
    // Value-initialized, so every slot starts as nullptr, which the check below reads as not
    // given.
    Args args{};
    if (params == nullptr || params->is_null()) {
        // no parameters given
    } else if (const auto* named = params->if_object()) {
        for (std::size_t i = 0; i < method.param_count; ++i) {
            // if_contains gives nullptr for an absent name. Members that match no ParamSpec are
            // ignored, whereas surplus positional values are an error.
            args[i] = named->if_contains(method.params[i].name);
        }
    } else if (const auto* positional = params->if_array()) {
        // Also keeps the index below within args. Too few values are no error here: for
        // "search.query", [{}, 5] sets query and limit and leaves offset to its default, while []
        // fails below as a missing query.
        if (positional->size() > method.param_count) {
            return bad_params(std::string(method.name) + " takes at most " +
                              std::to_string(method.param_count) + " parameters");
        }
        for (std::size_t i = 0; i < positional->size(); ++i) args[i] = &(*positional)[i];
    } else {
        return bad_params("params must be an object or an array");
    }
    // Shared by both forms. An explicit null counts as given, so "limit": null is refused for its
    // kind instead of taking the default.
    for (std::size_t i = 0; i < method.param_count; ++i) {
        const ParamSpec& spec = method.params[i];
        if (args[i] == nullptr) {
            if (spec.required) {
                return bad_params("missing required parameter '" + std::string(spec.name) + "'");
            }
        } else if (!has_kind(*args[i], spec.kind)) {
            return bad_params("parameter '" + std::string(spec.name) + "' must be " +
                              std::string(kind_text(spec.kind)));
        }
    }
    return args;
}

}  // namespace

// The discovery document is parsed once, here; "rpc.discover" answers with a copy of it.
RpcMethods::RpcMethods(Indexer& indexer, std::function<void()> on_exit)
    : context_{indexer, std::move(on_exit), json::read(assets::openrpc_json).value(),
               std::chrono::steady_clock::now()} {}

Result<json::Value, RpcError> RpcMethods::call(std::string_view name, const json::Value* params) {
    for (const auto& method : methods) {
        if (method.name != name) continue;
        auto args = bind_params(method, params);
        if (!args) return std::move(args).error();
        return method.handler(context_, args.value());
    }
    // The data carries the name as the client sent it.
    return RpcError{method_not_found, "Method not found", json::Value(std::string(name))};
}

}  // namespace zarn::demo
