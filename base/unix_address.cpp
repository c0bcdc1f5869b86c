/*
 * Turns a path or a systemd-style name into a sockaddr_un plus the exact length the kernel needs.
 * Both public functions go through address_of, which copies the bytes and sets the length; only
 * its flag separates a socket file from an abstract name.
 */
#include "base/unix_address.hpp"

#include <cstddef>
#include <cstring>

namespace zarn::base {

namespace {

std::optional<UnixAddress> address_of(std::string_view name, bool abstract) {
    UnixAddress address;
    // Strictly less than the array size, so 107 bytes fit and 108 are refused: one zero byte of
    // the value-initialised storage always remains as the terminator.
    if (name.size() >= sizeof address.storage.sun_path) return std::nullopt;
    address.storage.sun_family = AF_UNIX;
    std::memcpy(address.storage.sun_path, name.data(), name.size());
    address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (abstract) {
        // The '@' gives way to the NUL that marks an abstract name, and the length stays the same:
        // "@abc" has four name bytes, while the path "/a/b" counts five with its terminator.
        address.storage.sun_path[0] = '\0';
    } else {
        address.length += 1;  // the terminating NUL, as SUN_LEN counts it
    }
    return address;
}

}  // namespace

std::optional<UnixAddress> unix_path_address(std::string_view path) {
    return address_of(path, false);
}

std::optional<UnixAddress> unix_name_address(std::string_view name) {
    // The size check comes first, so name[0] is never read from an empty name; a lone "/" or "@"
    // is refused too.
    if (name.size() < 2 || (name[0] != '/' && name[0] != '@')) return std::nullopt;
    return address_of(name, name[0] == '@');
}

}  // namespace zarn::base
