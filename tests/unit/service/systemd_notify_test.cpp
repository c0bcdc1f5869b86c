#include "service/systemd_notify.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace zarn::service {
namespace {

// A datagram socket standing in for the service manager, bound at a path or,
// for names starting with "@", in the abstract namespace.
class FakeManager {
  public:
    explicit FakeManager(const std::string& name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (name[0] == '@') {
            address.sun_path[0] = '\0';
        } else {
            length += 1;
            path_ = name;
        }
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    ~FakeManager() {
        ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    bool bound() const { return bound_; }

    // The next datagram, or nothing when none is waiting (sends are synchronous
    // on a Unix datagram socket, so one sent before the call is already here).
    std::optional<std::string> take() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return std::nullopt;
        char buffer[256];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::string path_;
};

class NotifySocket : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zarn-notify-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        ::unsetenv("NOTIFY_SOCKET");
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(NotifySocket, EachStateIsOneDatagramAtPathOrAbstractName) {
    const std::string names[] = {dir_ + "/notify", "@zarn-notify-" + std::to_string(::getpid())};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        FakeManager manager(name);
        ASSERT_TRUE(manager.bound());
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);

        notify_service_manager("READY=1");
        notify_service_manager("STOPPING=1");

        EXPECT_EQ(manager.take(), "READY=1");
        EXPECT_EQ(manager.take(), "STOPPING=1");
        EXPECT_EQ(manager.take(), std::nullopt);
    }
}

TEST_F(NotifySocket, NamesThatCannotBeReachedAreIgnored) {
    // The manager listens at `dir_/notify`; none of these names reaches it, and
    // none of them may disturb the caller.
    FakeManager manager(dir_ + "/notify");
    ASSERT_TRUE(manager.bound());
    const std::optional<std::string> values[] = {
        std::nullopt,                 // unset: no manager
        "",                           // empty
        "@",                          // an abstract name needs a name
        "notify",                     // relative names are not used
        "vsock:2:1234",               // another transport
        dir_ + "/absent",             // nobody listens there
        "/" + std::string(200, 'x'),  // longer than a socket address holds
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.value_or("(unset)"));
        if (value) {
            ::setenv("NOTIFY_SOCKET", value->c_str(), 1);
        } else {
            ::unsetenv("NOTIFY_SOCKET");
        }
        notify_service_manager("READY=1");
        EXPECT_EQ(manager.take(), std::nullopt);
    }
}

}  // namespace
}  // namespace zarn::service
