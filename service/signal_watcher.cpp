#include "service/signal_watcher.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <stdexcept>

#include "base/use_tuple.hpp"
#include "service/logging.hpp"

namespace zarn::service {

boost::asio::awaitable<void> watch_signals(std::shared_ptr<SignalWatches> watches,
                                           std::shared_ptr<ShutdownNotice> notice) {
    using namespace boost::asio::experimental::awaitable_operators;

    boost::system::error_code ec;
    watches->terminate.add(SIGTERM, ec);
    if (ec) throw std::runtime_error("Failed to register SIGTERM handler: " + ec.message());

    bool interrupted = false;
    watches->interrupt.add(SIGINT, ec);
    if (ec) {
        interrupted = true;  // no interrupt watch: count it as having happened
    } else {
        auto which = co_await (watches->interrupt.async_wait(base::use_tuple) ||
                               watches->terminate.async_wait(base::use_tuple));
        interrupted = which.index() == 0;
    }
    logging::info(interrupted ? "Received SIGINT, shutting down"
                              : "Received SIGTERM, shutting down");
    notice->give();
}

}  // namespace zarn::service
