/*
 * Checks how the UI and backend socket paths are derived from HOME, and the join and parent
 * helpers for slash-separated paths. The HOME cases change the real process environment through a
 * scope guard, so they must not run beside other threads that read or write it.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "base/directories.hpp"

namespace zarn::base {
namespace {

// Sets HOME for one scope and restores it afterwards.
class ScopedHome {
  public:
    explicit ScopedHome(const std::optional<std::string>& value) {
        // The value is copied because the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (value) {
            ::setenv("HOME", value->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~ScopedHome() {
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

  private:
    // Empty optional means HOME was unset, which is restored with unsetenv; an empty string is a
    // different state and is put back as such.
    std::optional<std::string> saved_;
};

// Works out the expected fallback from the user database without reading HOME. A missing entry, or
// one with a null or empty directory, gives "/tmp".
std::string password_home_or_tmp() {
    passwd* entry = ::getpwuid(::getuid());
    if (entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}

TEST(SocketPaths, FollowTheirOwnHomeRules) {
    const std::string db_home = password_home_or_tmp();
    auto backend_under = [](const std::string& home) {
        return join_path(home, "zarn/var/sockets/zarn_indexer_server.sock");
    };
    // The two paths part ways on odd values. Unset HOME sends the UI path to /root but the backend
    // to the password home. Empty HOME makes the UI path relative, while the backend again falls
    // back. Bytes that are not UTF-8 send the UI to /root, yet the backend keeps them unchanged.
    struct Case {
        std::optional<std::string> home;
        std::string ui;
        std::string backend;
    } cases[] = {
        {"/home/ann", "/home/ann/zarn/var/sockets/zarn_indexer_ui.sock",
         "/home/ann/zarn/var/sockets/zarn_indexer_server.sock"},
        {"/home/ann/", "/home/ann/zarn/var/sockets/zarn_indexer_ui.sock",
         "/home/ann/zarn/var/sockets/zarn_indexer_server.sock"},
        {std::nullopt, "/root/zarn/var/sockets/zarn_indexer_ui.sock", backend_under(db_home)},
        {"", "zarn/var/sockets/zarn_indexer_ui.sock", backend_under(db_home)},
        {"/home/\xff\xfe", "/root/zarn/var/sockets/zarn_indexer_ui.sock",
         "/home/\xff\xfe/zarn/var/sockets/zarn_indexer_server.sock"},
        {"relative", "relative/zarn/var/sockets/zarn_indexer_ui.sock",
         "relative/zarn/var/sockets/zarn_indexer_server.sock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.value_or("<unset>"));
        // Must stay alive through both calls below; it restores HOME at the end of each round.
        ScopedHome home(c.home);
        EXPECT_EQ(default_ui_socket(), c.ui);
        EXPECT_EQ(backend_socket_path(), c.backend);
    }
}

// One slash is put between the parts unless the first is empty or already ends in one, so "" does
// not turn "a" into "/a".
TEST(SocketPaths, JoinPath) {
    EXPECT_EQ(join_path("", "a"), "a");
    EXPECT_EQ(join_path("/", "a"), "/a");
    EXPECT_EQ(join_path("/x/", "a"), "/x/a");
    EXPECT_EQ(join_path("/x", "a"), "/x/a");
}

// Trailing and repeated slashes don't count as components: "a/b/" and "a//b.sock" both give "a". A
// bare name and "/" have no parent and give "", while "/ui.sock" gives "/". Dots are plain names,
// so "a/.." gives "a".
TEST(SocketPaths, ParentDirectory) {
    struct Case {
        std::string path;
        std::string parent;
    } cases[] = {
        {"/home/ann/zarn/var/sockets/ui.sock", "/home/ann/zarn/var/sockets"},
        {"ui.sock", ""},
        {"dir/ui.sock", "dir"},
        {"/ui.sock", "/"},
        {"/", ""},
        {"a//b.sock", "a"},
        {"a/b/", "a"},
        {"./ui.sock", "."},
        {"a/..", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_directory(c.path), c.parent);
    }
}

}  // namespace
}  // namespace zarn::base
