/*
 * Builds the two socket paths from a home directory, each with its own fallback when HOME cannot
 * be used; nothing here touches the file system.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"

namespace zarn::base {

std::string join_path(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    if (base.back() == '/') return base + component;
    return base + "/" + component;
}

std::string default_ui_socket() {
    const char* home = std::getenv("HOME");
    // HOME that is not UTF-8 is passed over here, while backend_socket_path takes its bytes as
    // they are.
    std::string base = (home && utf8::is_valid(home)) ? std::string(home) : std::string("/root");
    return join_path(base, "zarn/var/sockets/zarn_indexer_ui.sock");
}

namespace {

// The home field of the real user's password entry, or empty. One attempt with
// the buffer size the system recommends.
std::string password_database_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no recommendation, hence the 512.
    std::vector<char> buffer(size < 0 ? 512 : static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves `found` null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return {};
    }
    // pw_dir points into `buffer`, so it is copied into the returned string before the buffer
    // goes.
    return found->pw_dir;
}

}  // namespace

std::string backend_socket_path() {
    const char* home_env = std::getenv("HOME");
    std::string home;
    if (home_env && *home_env) home = home_env;
    if (home.empty()) home = password_database_home();
    if (home.empty()) home = "/tmp";
    return join_path(join_path(home, "zarn/var/sockets"), "zarn_indexer_server.sock");
}

}  // namespace zarn::base
