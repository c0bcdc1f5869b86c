#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace zarn::service {

// The asynchronous runtime: the main thread's context, which runs the main task
// and the serving loop, and one context per worker thread, one worker for each
// processor the process may run on. Each worker has a context of its own, so
// that a connection and everything it starts stay on one thread without locks.
class Runtime {
  public:
    // Fails with the reason when a worker thread cannot be started.
    static Result<std::unique_ptr<Runtime>, std::string> build();
    ~Runtime();

    boost::asio::io_context& main_context() { return main_; }
    // Worker contexts in turn, spreading connections over the threads.
    boost::asio::any_io_executor next_worker();
    std::size_t worker_count() const { return workers_.size(); }

    // Stops the workers and destroys every task still alive on them. The main
    // context and what is kept until exit stay alive.
    void shutdown();

    // Keeps `object` alive until the process exits: the signal watches, whose
    // removal would give SIGINT and SIGTERM back their default action.
    void keep_until_exit(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

  private:
    Runtime() = default;

    boost::asio::io_context main_{1};
    std::vector<std::unique_ptr<boost::asio::io_context>> workers_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> next_{0};
    bool stopped_ = false;
    std::vector<std::shared_ptr<void>> kept_;
};

// Runs `context` until it stops or runs out of work. An exception that escapes a completion
// handler (an allocation failing in a read, outside any task) is reported as task `name`'s
// failure and the context runs on: the task the handler would have resumed is destroyed as it
// does (Asio posts the unwinding of a dropped coroutine to its executor), which closes the
// task's connection, and every other task goes on. Whether anything failed.
bool run_reporting_failures(boost::asio::io_context& context, std::string_view name);

// Processors in this process's affinity mask (at least 1), so that `taskset`
// limits the worker count.
std::size_t available_processors();

}  // namespace zarn::service
