#pragma once

// Spawning a task whose completion handler runs whatever becomes of the task.
//
// An exception thrown where a coroutine starts an operation (running out of memory for the
// operation itself) is not delivered to the coroutine: it leaves the completion handler that
// resumed it, and Asio destroys the task's frames unfinished, completion handler and all. Whoever
// waits for that task would wait forever. The guard below delivers TaskAbandoned instead.

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <stdexcept>
#include <utility>

namespace zarn::base {

struct TaskAbandoned : std::runtime_error {
    TaskAbandoned() : std::runtime_error("the task was destroyed before it finished") {}
};

// Wraps the completion handler of a task that yields T. Invoked, it passes the outcome on;
// destroyed without having been invoked, it posts TaskAbandoned and an empty T to the handler.
// Posted, not invoked at once: the destruction may be part of the executor's own shutdown, when
// the handler must only be destroyed.
template <class Handler, class T, class Executor>
class AbandonGuard {
  public:
    AbandonGuard(Handler handler, const Executor& task_executor)
        : handler_(std::move(handler)), task_executor_(task_executor) {}
    AbandonGuard(AbandonGuard&& other) noexcept(std::is_nothrow_move_constructible_v<Handler>)
        : handler_(std::move(other.handler_)),
          task_executor_(other.task_executor_),
          armed_(std::exchange(other.armed_, false)) {}
    AbandonGuard(const AbandonGuard&) = delete;
    AbandonGuard& operator=(const AbandonGuard&) = delete;
    AbandonGuard& operator=(AbandonGuard&&) = delete;

    ~AbandonGuard() {
        if (!armed_) return;
        try {
            auto executor = boost::asio::get_associated_executor(handler_, task_executor_);
            boost::asio::post(executor, [handler = std::move(handler_)]() mutable {
                std::move(handler)(std::make_exception_ptr(TaskAbandoned{}), T{});
            });
        } catch (...) {
            // Nothing is left to tell the waiter with; it is only destroyed.
        }
    }

    void operator()(std::exception_ptr failure, T value) {
        armed_ = false;
        std::move(handler_)(std::move(failure), std::move(value));
    }

    const Handler& handler() const noexcept { return handler_; }

  private:
    Handler handler_;
    Executor task_executor_;
    bool armed_ = true;
};

// co_spawn(executor, task, token) with the completion guarded as above.
template <class T, class Executor, class Token>
auto spawn_guarded(const Executor& executor, boost::asio::awaitable<T> task, Token&& token) {
    return boost::asio::async_initiate<Token, void(std::exception_ptr, T)>(
        [](auto handler, const Executor& executor, boost::asio::awaitable<T> task) {
            using Guard = AbandonGuard<decltype(handler), T, Executor>;
            boost::asio::co_spawn(executor, std::move(task), Guard(std::move(handler), executor));
        },
        token, executor, std::move(task));
}

}  // namespace zarn::base

// The guard is the handler's stand-in: its executor, allocator and cancellation slot are the
// handler's, so that cancelling the wait still cancels the task.
template <template <class, class> class Associator, class Handler, class T, class Executor,
          class DefaultCandidate>
struct boost::asio::associator<Associator, zarn::base::AbandonGuard<Handler, T, Executor>,
                               DefaultCandidate> : Associator<Handler, DefaultCandidate> {
    using Guard = zarn::base::AbandonGuard<Handler, T, Executor>;
    static typename Associator<Handler, DefaultCandidate>::type get(const Guard& guard) noexcept {
        return Associator<Handler, DefaultCandidate>::get(guard.handler());
    }
    static auto get(const Guard& guard, const DefaultCandidate& candidate) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(guard.handler(), candidate)) {
        return Associator<Handler, DefaultCandidate>::get(guard.handler(), candidate);
    }
};
