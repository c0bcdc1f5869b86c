#include "service/serve.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <climits>
#include <cstring>

#include "service/http_connection.hpp"
#include "service/logging.hpp"
#include "service/paths.hpp"
#include "service/router.hpp"
#include "service/shutdown_notice.hpp"
#include "service/signal_watcher.hpp"
#include "service/systemd_notify.hpp"
#include "service/task_report.hpp"

namespace zarn::service {
namespace {

using boost::asio::local::stream_protocol;

struct BoundSocket {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// Non-blocking, close-on-exec, with the largest backlog the system allows (the
// kernel caps the request at its own maximum).
Result<BoundSocket, ServeError> bind_listener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return ServeError{"invalid input: path must be shorter than SUN_LEN"};
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error("cannot create the listening socket", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        int e = errno;
        ::close(fd);
        return os_error("cannot bind " + logging::quoted_path(path), e);
    }
    if (::listen(fd, INT_MAX) != 0) {
        int e = errno;
        ::close(fd);
        return os_error("cannot listen on " + logging::quoted_path(path), e);
    }
    BoundSocket bound{fd};
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        bound.device = st.st_dev;
        bound.inode = st.st_ino;
    }
    return bound;
}

// A socket left by an earlier run is replaced; any other kind of entry is left
// alone, so that a mistyped path cannot destroy a file, and the bind decides.
void remove_stale_socket(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

// At shutdown the file is removed only if it is still the one this process
// bound: a second instance may have taken the path over.
void remove_own_socket(const std::string& path, const BoundSocket& bound) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == bound.device &&
        st.st_ino == bound.inode) {
        ::unlink(path.c_str());
    }
}

}  // namespace

std::string parent_directory(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();  // trailing slashes name nothing
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (p == "/") return {};
    std::string parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (parent.empty()) return "/";
    return parent;
}

Result<Unit, ServeError> create_directories(const std::string& dir) {
    if (dir.empty()) return Unit{};
    if (::mkdir(dir.c_str(), 0777) == 0) return Unit{};
    int e = errno;
    if (e == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
        return os_error("cannot create directory " + logging::quoted_path(dir), e);
    }
    if (e == ENOENT) {
        std::string parent = parent_directory(dir);
        if (!parent.empty() && parent != dir) {
            auto made = create_directories(parent);
            if (!made) return made;
            if (::mkdir(dir.c_str(), 0777) == 0) return Unit{};
            e = errno;
            struct stat st {};
            if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
        }
    }
    return os_error("cannot create directory " + logging::quoted_path(dir), e);
}

boost::asio::awaitable<Result<Unit, ServeError>> run_serve(std::optional<std::string> bind,
                                                           Runtime& runtime) {
    using namespace boost::asio::experimental::awaitable_operators;
    constexpr auto use = boost::asio::as_tuple(boost::asio::use_awaitable);

    logging::setup();
    std::shared_ptr<const Router> router = build_front_end_router();
    const std::string path = bind ? *bind : default_ui_socket();

    auto made = create_directories(parent_directory(path));
    if (!made) co_return std::move(made).error();

    remove_stale_socket(path);
    auto bound = bind_listener(path);
    if (!bound) co_return std::move(bound).error();

    auto& context = runtime.main_context();
    stream_protocol::acceptor acceptor(context);
    boost::system::error_code ec;
    acceptor.assign(stream_protocol(), bound.value().fd, ec);
    if (ec) {
        ::close(bound.value().fd);
        co_return ServeError{"cannot use the listening socket: " + ec.message()};
    }

    logging::info("zarn_indexer_ui listening on:");
    logging::info("  Unix: " + logging::quoted_path(path));
    notify_service_manager("READY=1");

    auto notice = std::make_shared<ShutdownNotice>(context);
    auto watches = std::make_shared<SignalWatches>(context.get_executor());
    runtime.keep_until_exit(watches);
    boost::asio::co_spawn(runtime.next_worker(), watch_signals(watches, notice),
                          ReportFailure{"signal watcher"});

    std::optional<ServeError> failure;
    while (!notice->given()) {
        auto worker = runtime.next_worker();
        auto event = co_await (acceptor.async_accept(worker, use) || notice->wait());
        if (event.index() == 1) continue;  // the loop condition decides
        auto [accept_ec, socket] = std::move(std::get<0>(event));
        if (accept_ec) {
            failure = ServeError{"cannot accept a connection: " + accept_ec.message() +
                                 " (os error " + std::to_string(accept_ec.value()) + ")"};
            break;
        }
        boost::asio::co_spawn(worker, serve_connection(std::move(socket), router),
                              ReportFailure{"connection"});
    }

    acceptor.close(ec);
    if (failure) co_return std::move(*failure);
    notify_service_manager("STOPPING=1");

    remove_own_socket(path, bound.value());
    logging::info("Server stopped");
    co_return Unit{};
}

}  // namespace zarn::service
