#pragma once

#include <optional>
#include <string_view>

#include "openrpc/error.hpp"

namespace zarn::frontend {

// Whether a failed backend call failed for a shortage of the service's own: its socket could not
// be opened or connected for want of descriptors (EMFILE, ENFILE) or memory (ENOMEM, ENOBUFS).
// The backend had no part in it, so such a call says nothing of the backend's state. Gives the
// reason as /ready names it, "service out of file descriptors" or "service out of memory";
// nothing for any other outcome.
std::optional<std::string_view> own_shortage(const openrpc::OpenRpcError& error);

}  // namespace zarn::frontend
