// The base-path rule and the page's string escaping: the prefix a proxy reports becomes a BasePath
// that the page carries in a script and puts before "/rpc", which must not name another host; the
// escaped text, read as a JSON string, must give the BasePath back exactly, while nothing in it
// can end the string or the script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/base_path.hpp"
#include "frontend/static_page.hpp"
#include "json/json.hpp"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view prefix(reinterpret_cast<const char*>(data), size);
    const std::string_view base = zarn::frontend::base_path_of_prefix(prefix);

    // Empty, or the prefix itself less its trailing slashes, all of it tab or printable ASCII.
    if (!base.empty()) {
        require(prefix.starts_with(base));
        require(base.back() != '/');
        require(prefix.find_first_not_of('/', base.size()) == std::string_view::npos);
        for (unsigned char c : prefix) require(c == '\t' || (c >= 0x20 && c <= 0x7e));

        // The page's RPC URL as a browser's URL parser reads it stays on the page's origin: no
        // host after a leading pair of slashes, no scheme before the first slash.
        std::string url;
        for (char c : base)
            if (c != '\t' && !(url.empty() && c == ' ')) url += c == '\\' ? '/' : c;
        url += "/rpc";
        require(!url.starts_with("//"));
        require(url.find(':') == std::string::npos || url.find(':') > url.find('/'));
    }

    std::string escaped;
    zarn::frontend::write_js_string_contents(base, escaped);
    require(escaped.find_first_of("\"<>'\r\n") == std::string::npos);
    auto read_back = zarn::json::read("\"" + escaped + "\"");
    require(read_back.ok());
    require(read_back.value().is_string());
    require(std::string_view(read_back.value().get_string()) == base);

    const std::string page = zarn::frontend::build_page("<head></head><p></head>", base);
    const std::string script = "<script>window.BASE_PATH=\"" + escaped + "\";</script>";
    require(page == "<head>" + script + "</head><p>" + script + "</head>");
    return 0;
}
