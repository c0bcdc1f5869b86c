/*
 * Tells the service's own lack of resources apart from a backend that fails. own_shortage takes an
 * OpenRpcError and gives a reason only for a connection error whose text ends in the number of a
 * descriptor or memory shortage; the other errors give nothing. The table pairs errors worded like
 * the transport's with the reason expected.
 */
#include "frontend/own_shortage.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/os_error.hpp"

namespace zarn::frontend {
namespace {

using openrpc::OpenRpcError;

// The transport's text for a socket that could not be opened or connected.
OpenRpcError connect_failure(const std::string& path, int error_number) {
    // For ENOENT the text ends in "(os error 2)"; that closing number is what tells one failure
    // from another.
    return OpenRpcError::connection_error("Failed to connect to " + path + ": " +
                                          base::os_error_text(error_number));
}

TEST(OwnShortage, OnlyAConnectThatFoundNoDescriptorOrMemoryIsTheServices) {
    const std::string fds = "service out of file descriptors";
    const std::string memory = "service out of memory";
    // The number must close the text: the "(os error 24)" inside a path is followed by the real
    // "(os error 2)" and does not count. The kind of error matters as well: ENOBUFS from a failed
    // send comes as an HTTP error and gives no reason.
    const struct {
        const char* label;
        OpenRpcError error;
        std::optional<std::string> reason;
    } cases[] = {
        {"EMFILE", connect_failure("/s.sock", EMFILE), fds},
        {"ENFILE", connect_failure("/s.sock", ENFILE), fds},
        {"ENOMEM", connect_failure("/s.sock", ENOMEM), memory},
        {"ENOBUFS", connect_failure("/s.sock", ENOBUFS), memory},
        {"a path that looks like a shortage", connect_failure("/x (os error 24)", ENOENT), {}},
        {"no backend there", connect_failure("/s.sock", ENOENT), {}},
        {"refused", connect_failure("/s.sock", ECONNREFUSED), {}},
        {"no permission", connect_failure("/s.sock", EACCES), {}},
        {"no error number", OpenRpcError::connection_error("Failed to connect to /s.sock"), {}},
        {"a number that does not end the text",
         OpenRpcError::connection_error("Failed: Too many open files (os error 24) again"),
         {}},
        {"not a number", OpenRpcError::connection_error("Failed: x (os error 2x)"), {}},
        // Past the connect, or the backend's own words: never the service's shortage.
        {"a failed send",
         OpenRpcError::http_error("Request failed: " + base::os_error_text(ENOBUFS)),
         {}},
        {"a backend's error page",
         OpenRpcError::http_error("HTTP 503 Service Unavailable from /rpc: " +
                                  base::os_error_text(EMFILE)),
         {}},
        {"a backend's JSON-RPC error",
         OpenRpcError::rpc_error(-32000, base::os_error_text(EMFILE), std::nullopt),
         {}},
        {"a reply too large for memory",
         OpenRpcError::http_error("Failed to read response body: out of memory"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reason = own_shortage(c.error);
        // Both sides become optional strings, so a missing reason and a wrong one are compared in
        // the same way.
        EXPECT_EQ(reason ? std::optional<std::string>(*reason) : std::nullopt, c.reason);
    }
}

}  // namespace
}  // namespace zarn::frontend
