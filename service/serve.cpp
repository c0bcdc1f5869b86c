#include "service/serve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/directories.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/quoted.hpp"
#include "base/report_failure.hpp"
#include "base/spawn_guarded.hpp"
#include "base/use_tuple.hpp"
#include "frontend/front_end_routes.hpp"
#include "http/connection.hpp"
#include "http/listener.hpp"
#include "http/routes.hpp"
#include "service/audit_log.hpp"
#include "service/backend_log.hpp"
#include "service/logging.hpp"
#include "service/origin_log.hpp"
#include "service/shutdown_notice.hpp"
#include "service/signal_watcher.hpp"
#include "service/systemd_notify.hpp"

namespace zarn::service {

namespace {

// While the process or the system is out of descriptors, the connection waiting to be accepted
// stays queued and every accept would fail at once: pause instead, serving the connections
// already open, some of which will close and give their descriptors back.
constexpr auto accept_pause = std::chrono::milliseconds(500);

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::system::errc::too_many_files_open ||
           ec == boost::system::errc::too_many_files_open_in_system;
}

// Waits out one accept pause, or less when the shutdown notice comes first.
boost::asio::awaitable<void> pause_accepting(boost::asio::steady_timer& pause,
                                             const std::shared_ptr<ShutdownNotice>& notice) {
    using namespace boost::asio::experimental::awaitable_operators;
    pause.expires_after(accept_pause);
    co_await (pause.async_wait(base::use_tuple) || notice->wait());
}

// Accepts connections and hands each to a worker until the shutdown notice is given. Running
// out of descriptors pauses it; any other failure to accept ends it with that error.
boost::asio::awaitable<std::optional<base::Error>> accept_connections(
    http::UnixListener& listener, std::shared_ptr<const http::Routes> routes, Runtime& runtime,
    std::shared_ptr<ShutdownNotice> notice, std::shared_ptr<frontend::ServiceMetrics> metrics) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    while (!notice->given()) {
        auto worker = runtime.next_worker();
        auto event =
            co_await (listener.acceptor().async_accept(worker, base::use_tuple) || notice->wait());
        if (event.index() == 1) continue;  // the loop condition decides
        auto [accept_ec, socket] = std::move(std::get<0>(event));
        if (out_of_descriptors(accept_ec)) {
            metrics->accept_paused();
            logging::warn(base::os_error_text(accept_ec.value()) + ": accepting paused for " +
                          std::to_string(accept_pause.count()) + " ms");
            co_await pause_accepting(pause, notice);
            continue;
        }
        if (accept_ec) {
            co_return base::Error{"cannot accept a connection: " +
                                  base::os_error_text(accept_ec.value())};
        }
        boost::asio::co_spawn(worker, http::serve_connection(std::move(socket), routes),
                              base::ReportFailure{"connection"});
    }
    co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Result<Unit, base::Error>> run_serve(std::optional<std::string> bind,
                                                            Runtime& runtime) {
    logging::setup();
    frontend::IndexerProxy proxy = frontend::IndexerProxy::from_environment(backend_change_logger);
    proxy.on_call = audit_logger();
    const std::string backend_path = proxy.backend_socket_path;
    const std::shared_ptr<frontend::ServiceMetrics> metrics = proxy.metrics;
    std::shared_ptr<const http::Routes> routes =
        frontend::build_front_end_routes(std::move(proxy), origin_refusal_logger());
    const std::string path = bind ? *bind : base::default_ui_socket();

    auto made = base::create_directories(base::parent_directory(path));
    if (!made) co_return std::move(made).error();

    auto& context = runtime.main_context();
    auto bound = http::UnixListener::bind(context.get_executor(), path);
    if (!bound) co_return std::move(bound).error();
    http::UnixListener& listener = bound.value();

    // Watched before the service says it is ready: a stop asked for at once is then a clean stop,
    // not the default end of the process by the signal.
    auto notice = std::make_shared<ShutdownNotice>(context);
    auto watches = std::make_shared<SignalWatches>(context.get_executor());
    runtime.keep_until_exit(watches);
    boost::asio::co_spawn(runtime.next_worker(), watch_signals(watches, notice),
                          base::ReportFailure{"signal watcher"});

    logging::info("zarn_indexer_ui listening on:");
    logging::info("  Unix: " + base::quoted_path(path));
    // Where /rpc and /ready calls go, which HOME decides: a wrong HOME shows at start, not only
    // at the first failed call.
    logging::info("Backend socket: " + base::quoted_path(backend_path));
    notify_service_manager("READY=1");

    // The accept loop is a task of its own, guarded: memory running out where it starts an
    // operation destroys that task (not this one, which only waits for it, nor the listening
    // socket, which stays here) and it starts again after a pause. On a strand, so that it is
    // never run inline from here.
    auto strand = boost::asio::make_strand(context.get_executor());
    std::optional<base::Error> failure;
    boost::asio::steady_timer pause(context);
    for (;;) {
        std::exception_ptr failed;
        try {
            auto [abandoned, ended] = co_await base::spawn_guarded(
                strand, accept_connections(listener, routes, runtime, notice, metrics),
                boost::asio::as_tuple(boost::asio::use_awaitable));
            if (!abandoned) {
                failure = std::move(ended);
                break;
            }
            failed = abandoned;
        } catch (...) {
            failed = std::current_exception();  // memory ran out here, too
        }
        base::ReportFailure{"accept loop"}(failed);
        if (notice->given()) break;
        try {
            co_await pause_accepting(pause, notice);
        } catch (...) {
        }
    }

    if (failure) co_return std::move(*failure);
    notify_service_manager("STOPPING=1");

    listener.remove_socket_file();
    logging::info("Server stopped");
    co_return Unit{};
}

}  // namespace zarn::service
