// A backend that takes its connections slowly: it listens with a small backlog and accepts one
// connection at a time, pausing between accepts, so that its listen queue fills under load. Each
// request is answered with {"jsonrpc":"2.0","result":"pong","id":1}.
//
//   slow_backend <socket path> <backlog> <pause between accepts, ms>
//
// It prints "listening" once it listens and one line per accepted connection, "connection
// <pid> request" or "connection <pid> empty" (a probe), with the peer's process id. Commands on
// standard input, one a line: "hold" stops accepting and fills the queue with connections of its
// own until the next connect would have to wait ("held" once full); "release" lets them go and
// accepts again ("released"). The end of standard input ends it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::exit(1);
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) fail("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Connections of its own until the queue is full; their ends stay open until released.
std::vector<int> fill_queue(const sockaddr_un& address) {
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) fail("socket");
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            fillers.push_back(fd);
            continue;
        }
        const int e = errno;
        ::close(fd);
        if (e == EAGAIN) return fillers;
        errno = e;
        fail("connect");
    }
}

// Reads one request (a head and its content-length body) or up to the end, answers a request.
void serve(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) peer.pid = 0;
    std::string bytes;
    char buffer[4096];
    bool complete = false;
    while (!complete) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        const auto head_end = bytes.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::size_t length = 0;
        if (const auto at = bytes.find("Content-Length: ");
            at != std::string::npos && at < head_end)
            length = std::strtoull(bytes.c_str() + at + 16, nullptr, 10);
        complete = bytes.size() >= head_end + 4 + length;
    }
    // Told before the answer, so that a caller holding its answer finds the connection counted.
    say("connection " + std::to_string(peer.pid) + (complete ? " request" : " empty"));
    if (complete) {
        static constexpr std::string_view envelope = R"({"jsonrpc":"2.0","result":"pong","id":1})";
        const std::string reply =
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n"
            "content-length: " +
            std::to_string(envelope.size()) + "\r\n\r\n" + std::string(envelope);
        if (::write(fd, reply.data(), reply.size()) < 0) {
            // The caller left; nothing to answer.
        }
    }
    ::close(fd);
}

void pause_ms(long ms) {
    timespec delay{ms / 1000, (ms % 1000) * 1'000'000};
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: slow_backend <socket path> <backlog> <pause ms>\n");
        return 2;
    }
    const std::string path = argv[1];
    const int backlog = std::atoi(argv[2]);
    const long pause = std::atol(argv[3]);
    const sockaddr_un address = address_of(path);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    ::unlink(path.c_str());
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("bind");
    if (::listen(listener, backlog) != 0) fail("listen");
    say("listening");

    bool holding = false;
    std::vector<int> fillers;
    std::string commands;
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0},
                             {listener, static_cast<short>(holding ? 0 : POLLIN), 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (watched[0].revents != 0) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) return 0;
            commands.append(buffer, static_cast<std::size_t>(n));
            for (auto end = commands.find('\n'); end != std::string::npos;
                 end = commands.find('\n')) {
                const std::string command = commands.substr(0, end);
                commands.erase(0, end + 1);
                if (command == "hold") {
                    holding = true;
                    fillers = fill_queue(address);
                    say("held");
                } else if (command == "release") {
                    // Closed first, so that each reads as an empty connection when accepted.
                    for (int fd : fillers) ::close(fd);
                    fillers.clear();
                    holding = false;
                    say("released");
                }
            }
            continue;
        }
        if (holding || (watched[1].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            fail("accept");
        }
        serve(fd);
        pause_ms(pause);
    }
}
