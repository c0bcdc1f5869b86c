#pragma once

#include <array>
#include <string_view>

namespace zarn::frontend {

// The methods of the backend's API, as the discovery document (page/openrpc.json) lists them; a
// test holds the two together.
inline constexpr std::array<std::string_view, 19> known_methods = {
    "rpc.discover", "rpc.health",   "server.ping",  "server.stats",  "server.exit",
    "db.list",      "db.create",    "db.delete",    "db.close",      "db.select",
    "db.info",      "schema.get",   "doc.add",      "doc.add_batch", "doc.delete",
    "index.commit", "index.reload", "search.query", "search.count"};

// Whether `method` is one of the document's methods.
bool is_known_method(std::string_view method);

// Whether a call of `method` is one an operator must be able to trace back: it changes or
// removes data, moves the backend's shared selection or stops the server, or it is no method of
// the document and so may do anything. Adding documents is not: there are too many.
bool is_audited_method(std::string_view method);

}  // namespace zarn::frontend
