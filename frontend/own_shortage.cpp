#include "frontend/own_shortage.hpp"

#include <cerrno>
#include <charconv>

namespace zarn::frontend {

namespace {

// The error number of a connection failure, "Failed to connect to <path>: <text> (os error N)":
// the suffix is the transport's own, whatever the path holds.
std::optional<int> connect_error_number(std::string_view message) {
    static constexpr std::string_view marker = " (os error ";
    if (message.empty() || message.back() != ')') return std::nullopt;
    const std::size_t at = message.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const char* first = message.data() + at + marker.size();
    const char* last = message.data() + message.size() - 1;
    int number = 0;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc{} || end != last) return std::nullopt;
    return number;
}

}  // namespace

std::optional<std::string_view> own_shortage(const openrpc::OpenRpcError& error) {
    // Only the connect step: once connected, a failure may as well be the backend's.
    if (error.kind() != openrpc::OpenRpcError::Kind::ConnectionError) return std::nullopt;
    const auto number = connect_error_number(error.message());
    if (!number) return std::nullopt;
    switch (*number) {
        case EMFILE:
        case ENFILE:
            return "service out of file descriptors";
        case ENOMEM:
        case ENOBUFS:
            return "service out of memory";
        default:
            return std::nullopt;
    }
}

}  // namespace zarn::frontend
