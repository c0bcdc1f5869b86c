/*
 * Turns an errno value into one line of text that carries the system's wording, the number and a
 * fixed category, so ENOENT on Linux ends in "(os error 2) [kind: not found]".
 */
#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace zarn::base {
namespace {

// Numbers without a case of their own, such as EIO, fall to the default, so the result is never
// null and can be appended directly.
const char* error_kind(int e) {
    switch (e) {
        case ENOENT:
            return "not found";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EEXIST:
            return "already exists";
        case EADDRINUSE:
            return "address in use";
        case EADDRNOTAVAIL:
            return "address not available";
        case ECONNREFUSED:
            return "connection refused";
        case ENOTDIR:
            return "not a directory";
        case EISDIR:
            return "is a directory";
        case EROFS:
            return "read-only filesystem";
        case ENAMETOOLONG:
            return "invalid filename";
        case EMFILE:
        case ENFILE:
            return "too many open files";
        case ENOSPC:
            return "storage full";
        case EINVAL:
            return "invalid input";
        default:
            return "uncategorized";
    }
}

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
    // This is the GNU strerror_r, which returns the text and may leave the buffer unused, so only
    // the returned pointer is read.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

// The number is a parameter, not read from errno here, because building `what` may already have
// changed errno.
Error os_error(std::string_view what, int error_number) {
    return Error{std::string(what) + ": " + os_error_text(error_number) +
                 " [kind: " + error_kind(error_number) + "]"};
}

}  // namespace zarn::base
