#pragma once

#include <span>
#include <string>
#include <string_view>

#include "http/message.hpp"

// The fallback of the front end: the admin page from the compiled-in asset
// table, with the request's BasePath written into it as `window.BASE_PATH`.
namespace zarn::frontend {

struct Asset {
    std::string_view name;  // relative path, "/" as separator
    std::string_view bytes;
};

// The compiled-in assets; its one entry is "index.html".
std::span<const Asset> asset_table();

// The asset a request path names: the path without its leading "/", or
// "index.html" when nothing is left. Points into `path` or is a constant.
std::string_view asset_name(std::string_view path);

// The table entry whose name equals `name` with every backslash read as "/"
// (exact, case-sensitive), or nullptr.
const Asset* find_asset(std::string_view name);

// The media type for the extension of `name`, compared without regard to case;
// "application/octet-stream" for no extension or one the table lacks.
std::string_view media_type_of(std::string_view name);

// Appends `text` as the inside of a double-quoted JavaScript string: ASCII
// letters, digits and "/-_.~" as themselves, every other byte as \u00xx.
void write_js_string_contents(std::string_view text, std::string& out);

// `page` with `<script>window.BASE_PATH="...";</script>` inserted before every
// "</head>".
std::string build_page(std::string_view page, std::string_view base_path);

// Answers every method the same way from the request's BasePath and path
// (HttpRequest::path()): the page for "/", runs of "/" and "index.html" after
// any number of them; 404 "Not found" for everything else.
http::HttpResponse serve_static(std::string_view base_path, std::string_view path);

}  // namespace zarn::frontend
