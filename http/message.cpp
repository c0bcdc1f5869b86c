/*
 * Keeps request fields back to back in one string with a small index entry for each, works out the
 * path of a target, and builds and edits response headers. Headers takes spare storage on its
 * first insert and gives it back on destruction; a response takes its list in reserve_headers and
 * returns it through recycle_headers. Views given out by Headers point into the shared string, so
 * a later insert can invalidate them.
 */
#include "http/message.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "base/recycled.hpp"

namespace zarn::http {

namespace {

// What follows "scheme://" when `target` is in absolute form with a scheme this layer serves.
std::optional<std::string_view> after_scheme(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() &&
            boost::beast::iequals(target.substr(0, scheme.size()), scheme)) {
            return target.substr(scheme.size());
        }
    }
    return std::nullopt;
}

using SpareHeaderLists = base::Recycled<std::vector<std::pair<HeaderText, HeaderText>>, 16>;

}  // namespace

Headers::~Headers() {
    if (entries_.capacity() == 0) return;  // never filled
    SpareTexts::give_back(std::move(text_));
    SpareEntries::give_back(std::move(entries_));
}

void Headers::insert(std::string_view name, std::string_view value) {
    insert(boost::beast::http::string_to_field(name), name, value);
}

void Headers::insert(boost::beast::http::field name, std::string_view name_text,
                     std::string_view value) {
    // Zero capacity marks the first insert; later ones keep the storage they have.
    if (entries_.capacity() == 0) {
        entries_ = SpareEntries::take();
        text_ = SpareTexts::take();
        // Fresh storage: room for a common head.
        if (entries_.capacity() == 0) entries_.reserve(16);
        if (text_.capacity() < 512) text_.reserve(512);
    }
    // Entries hold 32-bit offsets, so the total is checked before the casts below could truncate,
    // and before any field is added.
    if (text_.size() + name_text.size() + value.size() >
        std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("header fields of 4 GiB or more");
    }
    entries_.push_back({static_cast<std::uint32_t>(text_.size()),
                        static_cast<std::uint32_t>(name_text.size()), name});
    text_.append(name_text);
    text_.append(value);
}

Headers::Field Headers::field_at(std::size_t at) const {
    const Entry& entry = entries_[at];
    return {entry.name, std::string_view(text_).substr(entry.at, entry.name_size), value_at(at)};
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
    const std::string_view text(text_);
    for (std::size_t at = 0; at < entries_.size(); ++at) {
        const Entry& entry = entries_[at];
        // Comparing sizes first avoids a case-blind comparison for names that cannot match.
        if (entry.name_size == name.size() &&
            boost::beast::iequals(text.substr(entry.at, entry.name_size), name)) {
            return value_at(at);
        }
    }
    return std::nullopt;
}

// Asked for `unknown`, this gives the first field Beast has no name for, whichever it is; look
// such fields up by text instead.
std::optional<std::string_view> Headers::find(boost::beast::http::field name) const {
    for (std::size_t at = 0; at < entries_.size(); ++at)
        if (entries_[at].name == name) return value_at(at);
    return std::nullopt;
}

// An absent field and one with an empty value look alike here; find tells them apart.
std::string_view Headers::operator[](boost::beast::http::field name) const {
    return find(name).value_or(std::string_view());
}

std::string_view HttpRequest::path() const {
    std::string_view t = target;
    // Origin form, the common case, needs no look for a scheme.
    if (!t.starts_with('/')) {
        if (auto rest = after_scheme(t)) {
            // The authority ends at the path, the query or the end.
            t = rest->substr(std::min(rest->find_first_of("/?"), rest->size()));
        }
    }
    auto q = t.find('?');
    if (q != std::string_view::npos) t = t.substr(0, q);
    if (t.empty()) return "/";
    return t;
}

std::ostream& operator<<(std::ostream& out, const HeaderText& text) { return out << text.view(); }

// The first match keeps its place and its name as stored and takes the new value; later matches
// are erased. `value` is moved from just once, either in the loop or in the append after it.
void HttpResponse::set_header(HeaderText name, HeaderText value) {
    bool replaced = false;
    for (auto it = headers.begin(); it != headers.end();) {
        if (boost::beast::iequals(it->first.view(), name.view())) {
            if (!replaced) {
                it->second = std::move(value);
                replaced = true;
                ++it;
            } else {
                it = headers.erase(it);
            }
        } else {
            ++it;
        }
    }
    if (!replaced) headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::add_header(HeaderText name, HeaderText value) {
    headers.emplace_back(std::move(name), std::move(value));
}

// The pointer leads into the header list, so adding or erasing headers can invalidate it.
const HeaderText* HttpResponse::find_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (boost::beast::iequals(n.view(), name)) return &v;
    return nullptr;
}

void HttpResponse::reserve_headers(std::size_t count) {
    // Only a list without storage takes a spare, since the assignment would discard headers
    // already added.
    if (headers.capacity() == 0) headers = SpareHeaderLists::take();
    headers.reserve(count);
}

void recycle_headers(HttpResponse& response) noexcept {
    SpareHeaderLists::give_back(std::move(response.headers));
}

HttpResponse typed_response(unsigned status, std::string_view content_type, std::string body) {
    HttpResponse response;
    response.status = status;
    // Room for the few headers added on the way out.
    response.reserve_headers(4);
    response.add_header(HeaderText::constant("content-type"), HeaderText::constant(content_type));
    response.body = std::move(body);
    return response;
}

HttpResponse text_response(unsigned status, std::string body) {
    return typed_response(status, "text/plain; charset=utf-8", std::move(body));
}

std::string_view trim_ows(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Blank text has returned above, so the last search succeeds: " ab " has first 1 and last 2,
    // giving length 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view first_list_member(std::string_view value) {
    // Without a comma, npos makes substr take the whole value. "a, b" gives "a", while ", b" gives
    // an empty view, not "b".
    return trim_ows(value.substr(0, value.find(',')));
}

}  // namespace zarn::http
