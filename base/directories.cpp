/*
 * Tries to make the wanted directory first and climbs to its parent only on ENOENT, so the missing
 * levels are made from the top down as the recursion returns.
 */
#include "base/directories.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "base/quoted.hpp"

namespace zarn::base {

std::string parent_directory(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();  // trailing slashes name nothing
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    if (p == "/") return {};
    // For "/a" the slash is at 0, so this is empty and the root is returned; "a//b" gives "a/",
    // which is trimmed to "a".
    std::string parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (parent.empty()) return "/";
    return parent;
}

Result<Unit, Error> create_directories(const std::string& dir) {
    if (dir.empty()) return Unit{};
    if (::mkdir(dir.c_str(), 0777) == 0) return Unit{};
    // Saved at once, since the stat below may overwrite errno.
    int e = errno;
    if (e == EEXIST) {
        struct stat st {};
        // stat follows symbolic links, so a link to a directory counts as one.
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
        return os_error("cannot create directory " + quoted_path(dir), e);
    }
    if (e == ENOENT) {
        std::string parent = parent_directory(dir);
        if (!parent.empty() && parent != dir) {
            auto made = create_directories(parent);
            if (!made) return made;
            if (::mkdir(dir.c_str(), 0777) == 0) return Unit{};
            e = errno;
            struct stat st {};
            // Another process may have made it since the first attempt.
            if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Unit{};
        }
    }
    return os_error("cannot create directory " + quoted_path(dir), e);
}

}  // namespace zarn::base
