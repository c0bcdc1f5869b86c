#include "service/systemd_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/unix_address.hpp"

namespace zarn::service {

void notify_service_manager(std::string_view state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr) return;
    // Only path and abstract names; other forms (such as vsock:) are not ours to serve.
    const auto address = base::unix_name_address(name);
    if (!address) return;

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    [[maybe_unused]] auto sent =
        ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, address->get(), address->length);
    ::close(fd);
}

}  // namespace zarn::service
