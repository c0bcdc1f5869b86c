#pragma once

#include <string_view>

namespace zarn::service {

// Tells the service manager about a change of state ("READY=1", "STOPPING=1")
// with one datagram to the socket named by NOTIFY_SOCKET, as systemd's
// Type=notify expects. A name starting with "@" is an abstract socket. Without
// the variable, or when the datagram cannot be sent, nothing happens: the
// service runs the same with or without a manager, and logs nothing about it.
void notify_service_manager(std::string_view state);

}  // namespace zarn::service
