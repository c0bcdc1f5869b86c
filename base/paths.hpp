#pragma once

#include <string>

// The two socket paths, as byte strings (not necessarily UTF-8, never normalised).
namespace zarn::base {

// Joins a relative component onto a base: the component alone for an empty base,
// nothing between when the base ends in "/", otherwise one "/".
std::string join_path(const std::string& base, const std::string& component);

// HOME (when set and valid UTF-8, else "/root") joined with
// "zarn/var/sockets/zarn_indexer_ui.sock".
std::string default_ui_socket();

// HOME bytes when set and not empty, else the password database's home of the
// real user, else "/tmp"; joined with "zarn/var/sockets" and
// "zarn_indexer_server.sock".
std::string backend_socket_path();

}  // namespace zarn::base
