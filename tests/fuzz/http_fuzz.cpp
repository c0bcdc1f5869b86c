// Request bytes fed to one HTTP/1.1 connection over an in-memory stream, through the real front
// end: the first byte of the input sets how many bytes each read returns (so that heads and bodies
// arrive in pieces), the rest is what the client sends before it closes. Whatever arrives, the
// connection must end, and what it wrote must be a sequence of whole responses with the statuses
// the layer and the routes give, nothing after one that closes the connection.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "frontend/front_end_routes.hpp"
#include "http/routes.hpp"
#include "http/serve_stream.hpp"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

bool known_status(std::string_view code) {
    for (std::string_view s :
         {"100", "200", "400", "403", "404", "405", "413", "414", "431", "503"})
        if (code == s) return true;
    return false;
}

// Walks the responses. Answers to HEAD carry a content-length but no body, so when the input
// holds a HEAD request only the first head is checked.
void check_output(std::string_view out, std::string_view input) {
    const bool framed = input.find("HEAD") == std::string_view::npos;
    while (!out.empty()) {
        require(out.starts_with("HTTP/1.1 "));
        const auto head_end = out.find("\r\n\r\n");
        require(head_end != std::string_view::npos);
        const std::string_view head = out.substr(0, head_end + 2);
        const std::string_view status = head.substr(9, 3);
        require(known_status(status));
        out.remove_prefix(head_end + 4);
        if (status == "100") continue;
        const auto length_at = head.find("\r\ncontent-length: ");
        require(length_at != std::string_view::npos);
        if (!framed) return;
        std::size_t length = 0;
        for (std::size_t i = length_at + 18; head[i] != '\r'; ++i) {
            require(head[i] >= '0' && head[i] <= '9');
            length = length * 10 + static_cast<std::size_t>(head[i] - '0');
        }
        require(out.size() >= length);
        out.remove_prefix(length);
        if (head.find("\r\nconnection: close\r\n") != std::string_view::npos) require(out.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "/rpc" requests find no backend here, rather than whatever the user runs.
    ::setenv("HOME", "/nonexistent/zarn-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto routes =
        zarn::frontend::build_front_end_routes(zarn::frontend::IndexerProxy::from_environment());
    if (size == 0) return 0;
    const std::size_t read_max = data[0] < 128 ? static_cast<std::size_t>(data[0] % 16) + 1 : 65536;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    boost::asio::io_context context;
    boost::beast::test::stream server(context);
    boost::beast::test::stream client(context);
    server.connect(client);
    server.read_size(read_max);
    server.append(input);
    client.close();

    bool ended = false;
    boost::asio::co_spawn(context, zarn::http::serve_stream(server, *routes),
                          [&](std::exception_ptr failure) {
                              require(!failure);
                              ended = true;
                          });
    context.run();
    require(ended);
    check_output(client.str(), input);
    return 0;
}
