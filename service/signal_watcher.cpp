/*
 * Registers for SIGTERM and SIGINT when SignalWatches is built, then turns the first of them to
 * arrive into one log line and one call of give(). Registration failures are stored in the watches
 * at construction and acted on only once watch_signals runs. The coroutine shares ownership of the
 * watches and the notice, so both live at least as long as it does.
 */
#include "service/signal_watcher.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <stdexcept>

#include "base/use_tuple.hpp"
#include "service/logging.hpp"

namespace zarn::service {

SignalWatches::SignalWatches(boost::asio::any_io_executor executor)
    : terminate(executor), interrupt(executor) {
    // This overload of add() reports failure through the error code instead of throwing, so
    // construction goes on.
    terminate.add(SIGTERM, terminate_error);
    interrupt.add(SIGINT, interrupt_error);
}

boost::asio::awaitable<void> watch_signals(std::shared_ptr<SignalWatches> watches,
                                           std::shared_ptr<ShutdownNotice> notice) {
    using namespace boost::asio::experimental::awaitable_operators;

    if (watches->terminate_error) {
        throw std::runtime_error("Failed to register SIGTERM handler: " +
                                 watches->terminate_error.message());
    }
    bool interrupted = false;
    if (watches->interrupt_error) {
        interrupted = true;  // no interrupt watch: count it as having happened
    } else {
        auto which = co_await (watches->interrupt.async_wait(base::use_tuple) ||
                               watches->terminate.async_wait(base::use_tuple));
        // The index follows operand order: 0 is the interrupt wait, 1 the terminate wait.
        interrupted = which.index() == 0;
    }
    logging::info(interrupted ? "Received SIGINT, shutting down"
                              : "Received SIGTERM, shutting down");
    notice->give();
}

}  // namespace zarn::service
