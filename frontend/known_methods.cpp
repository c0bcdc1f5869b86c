/*
 * Classifies method names by exact, case-sensitive search in short fixed lists.
 */
#include "frontend/known_methods.hpp"

#include <algorithm>

namespace zarn::frontend {

namespace {

constexpr std::array<std::string_view, 8> audited_methods = {
    "db.create",  "db.delete",    "db.close",     "db.select",
    "doc.delete", "index.commit", "index.reload", "server.exit"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view method) {
    return std::find(list.begin(), list.end(), method) != list.end();
}

}  // namespace

bool is_known_method(std::string_view method) { return listed(known_methods, method); }

// Unknown names count as audited: "db.drop" is in neither list and gives true, while "doc.add" is
// known but unlisted and gives false.
bool is_audited_method(std::string_view method) {
    return listed(audited_methods, method) || !is_known_method(method);
}

}  // namespace zarn::frontend
