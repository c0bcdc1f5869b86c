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
    // Installed here, at once, rather than when the watcher task first runs: a signal that
    // comes in between must not end the process the default way.
    explicit SignalWatches(boost::asio::any_io_executor executor);

    boost::asio::signal_set terminate;
    boost::asio::signal_set interrupt;
    boost::system::error_code terminate_error;  // the SIGTERM watch could not be installed
    boost::system::error_code interrupt_error;  // the SIGINT watch could not be installed
};

// Waits for SIGINT or SIGTERM, logs which one came and gives the notice.
boost::asio::awaitable<void> watch_signals(std::shared_ptr<SignalWatches> watches,
                                           std::shared_ptr<ShutdownNotice> notice);

}  // namespace zarn::service
