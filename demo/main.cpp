// zarn_indexer_demo: a small indexer backend with in-memory sample data, for
// trying the admin UI and for tests. It listens on the backend socket the
// service calls, serves the indexer API on POST /rpc, and stops on SIGINT,
// SIGTERM or "server.exit". Everything runs on one thread.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/directories.hpp"
#include "base/paths.hpp"
#include "base/quoted.hpp"
#include "base/report_failure.hpp"
#include "base/unix_address.hpp"
#include "base/use_tuple.hpp"
#include "demo/indexer.hpp"
#include "demo/rpc_endpoint.hpp"
#include "demo/rpc_methods.hpp"
#include "http/listener.hpp"
#include "http/serve_stream.hpp"

namespace {

using boost::asio::local::stream_protocol;
using namespace zarn;
using base::use_tuple;

constexpr std::string_view usage =
    "Usage: zarn_indexer_demo [--bind <PATH>]\n"
    "\n"
    "A demo indexer backend with in-memory sample data. Listens on PATH, by\n"
    "default the backend socket of zarn_indexer_ui\n"
    "($HOME/zarn/var/sockets/zarn_indexer_server.sock).\n";

void print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

struct Options {
    std::optional<std::string> bind;
};

// Exits for --help, --version and usage errors.
Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            print(stdout, usage);
            std::exit(0);
        }
        if (arg == "-V" || arg == "--version") {
            print(stdout, "zarn_indexer_demo " ZARN_VERSION "\n");
            std::exit(0);
        }
        std::optional<std::string> value;
        if (arg == "--bind" && i + 1 < argc) {
            value = argv[++i];
        } else if (arg.starts_with("--bind=")) {
            value = std::string(arg.substr(7));
        }
        if (!value || value->empty() || options.bind) {
            print(stderr, "error: unexpected or incomplete argument '" + std::string(arg) +
                              "'\n\n" + std::string(usage));
            std::exit(2);
        }
        options.bind = std::move(value);
    }
    return options;
}

// A socket file nobody answers on is left over and replaced; one that answers
// belongs to a running backend, which the demo must not take the path from.
bool someone_listens(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    const auto address = base::unix_path_address(path);
    if (!address) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered = ::connect(fd, address->get(), address->length) == 0;
    ::close(fd);
    if (!answered) ::unlink(path.c_str());
    return answered;
}

class Demo {
  public:
    Demo(boost::asio::io_context& context, std::string path)
        : context_(context),
          path_(std::move(path)),
          indexer_(demo::Indexer::with_samples()),
          methods_(indexer_, [this] { request_exit(); }),
          routes_(demo::rpc_routes(methods_)),
          signals_(context, SIGINT, SIGTERM),
          grace_(context) {}

    // Fails with a description when the socket cannot be set up.
    std::optional<std::string> listen() {
        auto bound = http::UnixListener::bind(context_.get_executor(), path_);
        if (!bound) return std::move(bound).error().description;
        listener_.emplace(std::move(bound).value());
        return std::nullopt;
    }

    void start() {
        boost::asio::co_spawn(context_, accept_loop(), base::ReportFailure{"accept loop"});
        signals_.async_wait([this](const boost::system::error_code& ec, int) {
            if (!ec) stop();
        });
    }

  private:
    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await listener_->acceptor().async_accept(use_tuple);
            if (ec) co_return;
            boost::asio::co_spawn(context_, serve(std::move(socket)),
                                  base::ReportFailure{"connection"});
        }
    }

    boost::asio::awaitable<void> serve(stream_protocol::socket socket) {
        co_await http::serve_stream(socket, routes_);
        // The answer to "server.exit" has gone out once its connection ends.
        if (exit_requested_) stop();
    }

    // A client that keeps its connection after the answer to "server.exit"
    // must not keep the demo running: it stops a second later in any case.
    void request_exit() {
        if (exit_requested_) return;
        exit_requested_ = true;
        grace_.expires_after(std::chrono::seconds(1));
        grace_.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) stop();
        });
    }

    void stop() {
        if (listener_) {
            boost::system::error_code ignored;
            listener_->acceptor().close(ignored);
            listener_->remove_socket_file();
        }
        context_.stop();
    }

    boost::asio::io_context& context_;
    std::string path_;
    demo::Indexer indexer_;
    demo::RpcMethods methods_;
    http::Routes routes_;
    std::optional<http::UnixListener> listener_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer grace_;
    bool exit_requested_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Options options = parse_options(argc, argv);
    const std::string path = options.bind ? *options.bind : base::backend_socket_path();

    if (auto made = base::create_directories(base::parent_directory(path)); !made) {
        print(stderr, "Error: " + made.error().description + "\n");
        return 1;
    }
    if (someone_listens(path)) {
        print(stderr, "Error: a backend already answers on " + base::quoted_path(path) + "\n");
        return 1;
    }

    boost::asio::io_context context(1);
    Demo demo(context, path);
    if (auto failure = demo.listen()) {
        print(stderr, "Error: " + *failure + "\n");
        return 1;
    }
    print(stdout, "zarn_indexer_demo listening on " + base::quoted_path(path) + "\n");
    demo.start();
    context.run();
    print(stdout, "zarn_indexer_demo stopped\n");
    return 0;
}
