#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>
#include <optional>

#include "service/shutdown_notice.hpp"

namespace zarn::service {

// The signal watches outlive the watcher task: they stay installed until the
// process exits, so a second SIGINT or SIGTERM is absorbed and does not hurry
// or break the shutdown.
struct SignalWatches {
    explicit SignalWatches(boost::asio::any_io_executor executor)
        : terminate(executor), interrupt(executor) {}

    boost::asio::signal_set terminate;
    boost::asio::signal_set interrupt;
};

// Waits for SIGINT or SIGTERM, logs which one came and gives the notice.
boost::asio::awaitable<void> watch_signals(std::shared_ptr<SignalWatches> watches,
                                           std::shared_ptr<ShutdownNotice> notice);

}  // namespace zarn::service
