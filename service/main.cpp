// Process entry: standard descriptors, SIGPIPE, the runtime, the main task and
// the exit status.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/allocator_tuning.hpp"
#include "base/spawn_guarded.hpp"
#include "base/write_all.hpp"
#include "service/cli.hpp"
#include "service/runtime.hpp"
#include "service/serve.hpp"

namespace {

// A closed standard descriptor would be taken over by the first socket opened.
void reopen_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

// Every connection takes a descriptor, and the soft limit a service manager gives (1,024 by
// default) is far below what the system allows a process: take as many as the hard limit allows.
void raise_file_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // if refused, the service runs with what it has
}

struct MainOutcome {
    int status = 0;
    std::string error_line;
};

boost::asio::awaitable<MainOutcome> main_task(std::vector<std::string> args,
                                              zarn::service::Runtime& runtime) {
    using namespace zarn::service;
    const char* bind_env = std::getenv(bind_env_var);
    auto cli =
        parse_command_line(args, bind_env ? std::optional<std::string>(bind_env) : std::nullopt);
    if (!cli) {
        const CliExit& exit = cli.error();
        zarn::base::write_all(STDOUT_FILENO, exit.out);
        zarn::base::write_all(STDERR_FILENO, exit.err);
        co_return MainOutcome{exit.status, {}};
    }
    auto served = co_await run_serve(std::move(cli.value().bind), runtime);
    if (!served) co_return MainOutcome{1, "Error: " + served.error().description + "\n"};
    co_return MainOutcome{0, {}};
}

}  // namespace

int main(int argc, char** argv) {
    zarn::base::tune_allocator(zarn::service::available_processors());
    std::signal(SIGPIPE, SIG_IGN);
    reopen_standard_descriptors();
    raise_file_limit();

    auto built = zarn::service::Runtime::build();
    if (!built) {
        zarn::base::write_all(STDERR_FILENO,
                              "Failed building the Runtime: " + built.error() + "\n");
        return 101;
    }
    auto& runtime = *built.value();

    std::vector<std::string> args(argv, argv + argc);
    MainOutcome outcome;
    bool finished = false;
    auto& context = runtime.main_context();
    // Guarded: should memory run out where the task starts an operation, Asio destroys its frames
    // (the listening socket among them) without finishing it; the service then ends with an
    // error for its manager to restart it, rather than running on without listening.
    zarn::base::spawn_guarded(context.get_executor(), main_task(std::move(args), runtime),
                              [&](std::exception_ptr failure, MainOutcome result) {
                                  if (failure) {
                                      outcome.status = 1;
                                      try {
                                          std::rethrow_exception(failure);
                                      } catch (const std::exception& e) {
                                          outcome.error_line =
                                              std::string("Error: ") + e.what() + "\n";
                                      }
                                  } else {
                                      outcome = std::move(result);
                                  }
                                  finished = true;
                                  context.stop();
                              });
    // A failure outside the main task leaves it running, or destroys it if it was the task to
    // resume; then the context runs out of work and the service ends as after a failed run.
    if (zarn::service::run_reporting_failures(context, "main") && !finished) {
        outcome = MainOutcome{1, "Error: the serving loop failed\n"};
    }

    runtime.shutdown();
    zarn::base::write_all(STDERR_FILENO, outcome.error_line);
    // Leave without tearing down the main context: the signal watches stay
    // installed to the end, so a late SIGINT or SIGTERM is still absorbed.
    std::fflush(nullptr);
    std::_Exit(outcome.status);
}
