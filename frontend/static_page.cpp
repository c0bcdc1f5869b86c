/*
 * Serves the compiled-in page with the base path written in as a script, and answers 404 for other
 * names. serve_static turns the path into an asset name, looks it up in the table, then picks the
 * headers and the body. The page is cut at its insertion points once and kept, so a request costs
 * one render over the shared pieces. Text for the script goes through one escaping rule, which
 * both the size calculation and the writer use.
 */
#include "frontend/static_page.hpp"

#include <array>
#include <boost/beast/core/string.hpp>
#include <vector>

#include "page/assets.hpp"

namespace zarn::frontend {

namespace {

constexpr std::string_view page_name = "index.html";
constexpr std::string_view head_end = "</head>";
constexpr std::string_view script_open = "<script>window.BASE_PATH=\"";
constexpr std::string_view script_close = "\";</script>";

bool stands_as_itself(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '-' || c == '_' || c == '.' || c == '~';
}

std::size_t js_string_length(std::string_view text) {
    std::size_t length = 0;
    for (char c : text) length += stands_as_itself(static_cast<unsigned char>(c)) ? 1 : 6;
    return length;
}

// A page cut before every "</head>", so that building it for a request is one
// reservation and a run of copies.
class PageTemplate {
  public:
    // The pieces are views, so the bytes of the page must outlive this object. "x</head>y" becomes
    // "x" and "</head>y": each piece after the first begins with the marker.
    explicit PageTemplate(std::string_view page) {
        std::size_t start = 0;
        // The search resumes past the marker just found; from its start it would find the same one
        // again without end.
        for (auto at = page.find(head_end); at != std::string_view::npos;
             at = page.find(head_end, at + head_end.size())) {
            pieces_.push_back(page.substr(start, at - start));
            start = at;
        }
        pieces_.push_back(page.substr(start));
        size_ = page.size();
    }

    std::string render(std::string_view base_path) const {
        // One script goes before each piece but the first. A page without the marker is a single
        // piece and comes back unchanged.
        const std::size_t inserts = pieces_.size() - 1;
        const std::size_t script_size =
            script_open.size() + js_string_length(base_path) + script_close.size();
        std::string out;
        // This is the exact final size, so the appends below do not reallocate.
        out.reserve(size_ + inserts * script_size);
        out.append(pieces_.front());
        for (std::size_t i = 1; i < pieces_.size(); ++i) {
            out.append(script_open);
            write_js_string_contents(base_path, out);
            out.append(script_close);
            out.append(pieces_[i]);  // begins with "</head>"
        }
        return out;
    }

  private:
    std::vector<std::string_view> pieces_;
    std::size_t size_ = 0;
};

const PageTemplate& index_page() {
    // Cut on first use and then shared; the language makes this initialisation safe across
    // threads, and render is const.
    static const PageTemplate page(assets::index_html);
    return page;
}

struct MediaType {
    std::string_view extension;
    std::string_view type;
};

// Extensions stand without their dot, as media_type_of looks them up. Keep the count equal to the
// entries: a spare, empty entry would match a name that ends in a dot.
constexpr std::array<MediaType, 11> media_types{{
    {"css", "text/css"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"woff2", "font/woff2"},
}};

bool same_asset_name(std::string_view requested, std::string_view stored) {
    // Equal sizes keep stored[i] in range below. Backslashes are translated in the requested name
    // alone, so stored names must use "/".
    if (requested.size() != stored.size()) return false;
    for (std::size_t i = 0; i < requested.size(); ++i) {
        char c = requested[i] == '\\' ? '/' : requested[i];
        if (c != stored[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const Asset> asset_table() {
    static const std::array<Asset, 1> table{{{page_name, assets::index_html}}};
    return table;
}

std::string_view asset_name(std::string_view path) {
    auto first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return page_name;
    return path.substr(first);
}

const Asset* find_asset(std::string_view name) {
    for (const Asset& asset : asset_table())
        if (same_asset_name(name, asset.name)) return &asset;
    return nullptr;
}

std::string_view media_type_of(std::string_view name) {
    constexpr std::string_view fallback = "application/octet-stream";
    auto slash = name.find_last_of('/');
    // Cutting off the directories first keeps their dots out of it: "a.b/file" has no extension,
    // while "x/app.min.JS" gives "JS" and matches "js".
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = file.find_last_of('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return fallback;
    std::string_view extension = file.substr(dot + 1);
    for (const auto& entry : media_types)
        if (boost::beast::iequals(entry.extension, extension)) return entry.type;
    return fallback;
}

void write_js_string_contents(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (stands_as_itself(byte)) {
            out.push_back(c);
        } else {
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
            out.append(escape, sizeof escape);
        }
    }
}

// The template lasts for this call alone, and the result owns its bytes, so page need not outlive
// the return.
std::string build_page(std::string_view page, std::string_view base_path) {
    return PageTemplate(page).render(base_path);
}

http::HttpResponse serve_static(std::string_view base_path, std::string_view path) {
    http::HttpResponse response;
    // Room for the CORS headers added on the way out.
    response.headers.reserve(4);
    const std::string_view name = asset_name(path);
    const Asset* asset = find_asset(name);
    if (!asset) {
        response.status = 404;
        response.body = "Not found";
        return response;
    }
    response.add_header("content-type", std::string(media_type_of(name)));
    // The page's body depends on base_path, so it is rendered per request, and no-cache makes a
    // cache revalidate it before reuse.
    if (name == page_name) {
        response.add_header("cache-control", "no-cache");
        response.body = index_page().render(base_path);
    } else {
        response.add_header("cache-control", "public, max-age=3600");
        response.body = asset->bytes;
    }
    return response;
}

}  // namespace zarn::frontend
