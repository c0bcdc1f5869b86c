// The reply decoder: every body gives exactly one of its outcomes, each consistent with what the
// JSON reader makes of the same text. The decoder skips members it does not know without building
// their values, so a number too large for a double is a fault only where the reader meets it too.
// The decoder that gives the result as text tells every body exactly as this one does, and the
// result it takes verbatim is the decoded one written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "openrpc/response.hpp"
#include "openrpc/verbatim_result.hpp"

namespace {

using zarn::openrpc::OpenRpcError;

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto outcome = zarn::openrpc::parse_rpc_response(body);
    auto written = zarn::openrpc::parse_rpc_response_as_text(body);
    require(written.ok() == outcome.ok());
    if (outcome) {
        require(written.value() == zarn::json::write(outcome.value()));
    } else {
        const OpenRpcError& a = outcome.error();
        const OpenRpcError& b = written.error();
        require(a.kind() == b.kind() && a.message() == b.message() && a.code() == b.code());
        require(a.data().has_value() == b.data().has_value());
        if (a.data()) require(zarn::json::write(*a.data()) == zarn::json::write(*b.data()));
    }
    // Called by name, so that the fast path is compared whichever way the build is switched.
    if (auto verbatim = zarn::openrpc::verbatim_rpc_result(body)) {
        require(outcome && *verbatim == zarn::json::write(outcome.value()));
    }
    auto document = zarn::json::read(body);
    const bool well_formed =
        document.ok() || document.error().message.starts_with("number out of range");

    if (outcome) {
        // A result comes only from a well-formed reply, and is never null.
        require(well_formed);
        require(!outcome.value().is_null());
        return 0;
    }
    const OpenRpcError& error = outcome.error();
    switch (error.kind()) {
        case OpenRpcError::Kind::ParseError:
            require(error.message().starts_with("Failed to parse response: "));
            break;
        case OpenRpcError::Kind::InvalidResponse:
            require(well_formed);
            require(error.message() == "Response contains neither result nor error");
            break;
        case OpenRpcError::Kind::RpcError:
            require(well_formed);
            require(!error.data() || !error.data()->is_null());
            break;
        default:
            std::abort();  // the decoder has no other outcome
    }
    // Text that is not JSON is never anything but a ParseError.
    if (!well_formed) require(error.kind() == OpenRpcError::Kind::ParseError);
    return 0;
}
