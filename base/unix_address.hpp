#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace zarn::base {

// A Unix-domain socket address ready for bind(2), connect(2) or sendto(2).
struct UnixAddress {
    sockaddr_un storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The address of the socket file at `path`; nothing when the path does not fit sun_path, which
// holds at most 107 bytes and the terminating NUL.
std::optional<UnixAddress> unix_path_address(std::string_view path);

// A name as systemd hands it over in NOTIFY_SOCKET: an absolute path, or "@name" for the
// abstract namespace, whose name the length ends instead of a NUL. Nothing for other forms.
std::optional<UnixAddress> unix_name_address(std::string_view name);

}  // namespace zarn::base
