#include "service/runtime.hpp"

#include <sched.h>

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <system_error>

#include "base/report_failure.hpp"

namespace zarn::service {

std::size_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::build() {
    std::unique_ptr<Runtime> runtime(new Runtime());
    const std::size_t count = available_processors();
    try {
        for (std::size_t i = 0; i < count; ++i) {
            auto context = std::make_unique<boost::asio::io_context>(1);
            // A context creates its reactor (three descriptors) with its first socket. Done
            // here, a worker never needs a descriptor of its own later, when an accept may have
            // taken the last one.
            boost::asio::use_service<boost::asio::detail::reactor>(*context);
            runtime->workers_.push_back(std::move(context));
        }
        for (auto& context : runtime->workers_) {
            runtime->threads_.emplace_back([ctx = context.get()] {
                auto guard = boost::asio::make_work_guard(*ctx);
                run_reporting_failures(*ctx, "worker");
            });
        }
    } catch (const std::exception& e) {
        runtime->shutdown();
        return std::string(e.what());
    }
    return runtime;
}

bool run_reporting_failures(boost::asio::io_context& context, std::string_view name) {
    bool failed = false;
    for (;;) {
        try {
            context.run();
            return failed;
        } catch (...) {
            failed = true;
            base::ReportFailure{name}(std::current_exception());
        }
    }
}

boost::asio::any_io_executor Runtime::next_worker() {
    std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
    return workers_[i]->get_executor();
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    for (auto& context : workers_) context->stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    // Destroying a context destroys the tasks still suspended on it, which closes
    // their sockets: requests in progress are cut off, not awaited.
    workers_.clear();
}

Runtime::~Runtime() { shutdown(); }

}  // namespace zarn::service
