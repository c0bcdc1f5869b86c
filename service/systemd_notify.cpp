#include "service/systemd_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zarn::service {

void notify_service_manager(std::string_view state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr) return;
    const std::size_t length = std::strlen(name);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Only path and abstract names; other forms (such as vsock:) are not ours to serve.
    if (length < 2 || (name[0] != '/' && name[0] != '@')) return;
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, name, length);
    socklen_t address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (name[0] == '@') {
        address.sun_path[0] = '\0';  // abstract: the length, not a NUL, ends the name
    } else {
        address_length += 1;
    }

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    [[maybe_unused]] auto sent =
        ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), address_length);
    ::close(fd);
}

}  // namespace zarn::service
