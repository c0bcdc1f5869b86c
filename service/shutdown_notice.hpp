#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "base/use_tuple.hpp"

namespace zarn::service {

// One-shot, latched notice from the signal watcher to the serving loop. Given
// from any thread; waited on from the serving loop's context. Once given it stays
// given, so a notice given while the loop is busy ends the loop at its next wait.
class ShutdownNotice : public std::enable_shared_from_this<ShutdownNotice> {
  public:
    explicit ShutdownNotice(boost::asio::io_context& loop_context)
        : context_(loop_context), timer_(loop_context) {
        timer_.expires_at(boost::asio::steady_timer::time_point::max());
    }

    void give() {
        boost::asio::post(context_, [self = shared_from_this()] {
            self->given_ = true;
            self->timer_.cancel();
        });
    }

    // Only on the loop's context.
    bool given() const { return given_; }

    // Completes when the notice is given, or early when the wait is cancelled;
    // callers check given() afterwards.
    boost::asio::awaitable<void> wait() {
        if (given_) co_return;
        co_await timer_.async_wait(base::use_tuple);
    }

  private:
    boost::asio::io_context& context_;
    boost::asio::steady_timer timer_;
    bool given_ = false;
};

}  // namespace zarn::service
