#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"

namespace zarn::http {

// A listening Unix-domain stream socket bound at a path, and the life of its file on disk.
// Owns the listening descriptor, which closes with it; the file stays until
// remove_socket_file(), so that a failed run leaves it for whoever looks.
class UnixListener {
  public:
    using Acceptor = boost::asio::local::stream_protocol::acceptor;

    // Replaces a socket file left at `path` by an earlier run (any other kind of entry is left
    // alone, so that a mistyped path cannot destroy a file, and the bind decides), then binds
    // and listens: non-blocking, close-on-exec, with the largest backlog the system allows.
    // The file's permission bits follow the umask.
    static Result<UnixListener, base::Error> bind(const boost::asio::any_io_executor& executor,
                                                  const std::string& path);

    Acceptor& acceptor() { return acceptor_; }
    const std::string& path() const { return path_; }

    // Removes the socket file if it is still the one bound here: another instance may have
    // taken the path over since, and its file is not ours to remove.
    void remove_socket_file() const;

  private:
    UnixListener(Acceptor acceptor, std::string path, dev_t device, ino_t inode)
        : acceptor_(std::move(acceptor)), path_(std::move(path)), device_(device), inode_(inode) {}

    Acceptor acceptor_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace zarn::http
