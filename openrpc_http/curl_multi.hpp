#pragma once

#include <curl/curl.h>

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "openrpc_http/curl_transfer.hpp"

namespace zarn::openrpc {

// Runs curl transfers on an io_context without blocking a thread: one curl multi handle per
// io_context (an asio service of it), whose sockets are waited on by the context's own reactor
// and whose timer is an asio timer, through curl's multi-socket interface. Every touch of the
// multi handle happens on one strand, so the context may be run by any number of threads, and
// any number of transfers proceed at once.
class CurlMulti : public boost::asio::execution_context::service {
  public:
    using key_type = CurlMulti;
    static inline boost::asio::execution_context::id id;

    explicit CurlMulti(boost::asio::io_context& io);
    ~CurlMulti() override;

    // The driver of the io_context behind `executor` (an io_context's executor or a strand of
    // one), made on first use; null for any other executor.
    static CurlMulti* of(const boost::asio::any_io_executor& executor);

    // Runs `transfer` to its end and hands it back with its result set; completes with the
    // signature void(std::unique_ptr<CurlTransfer>), never inline. Cancellation of any type
    // through the handler's slot removes the transfer from the multi handle at once and hands
    // it back with CURLE_ABORTED_BY_CALLBACK. If the io_context is destroyed first, the transfer
    // is removed and freed, and the handler destroyed without being called.
    template <class Token>
    auto async_perform(std::unique_ptr<CurlTransfer> transfer, Token&& token) {
        return boost::asio::async_initiate<Token, void(std::unique_ptr<CurlTransfer>)>(
            [this](auto handler, std::unique_ptr<CurlTransfer> transfer) {
                start(std::move(transfer), Handler(std::move(handler)));
            },
            token, std::move(transfer));
    }

  private:
    using Handler = boost::asio::any_completion_handler<void(std::unique_ptr<CurlTransfer>)>;
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    struct Socket;
    // The caller's cancellation slot while it holds this driver's handler; clears it on release
    // or destruction, so that no signal reaches the driver after the transfer is gone.
    class SlotLease {
      public:
        SlotLease() = default;
        explicit SlotLease(boost::asio::cancellation_slot slot) : slot_(slot) {}
        SlotLease(SlotLease&& other) noexcept : slot_(std::exchange(other.slot_, {})) {}
        SlotLease& operator=(SlotLease&& other) noexcept {
            release();
            slot_ = std::exchange(other.slot_, {});
            return *this;
        }
        ~SlotLease() { release(); }
        void release() {
            if (slot_.is_connected()) slot_.clear();
            slot_ = {};
        }

      private:
        boost::asio::cancellation_slot slot_;
    };
    struct Pending {
        std::unique_ptr<CurlTransfer> transfer;
        Handler handler;
        SlotLease slot;  // last, so that it goes before the handler
    };

    void shutdown() override;

    // On the caller's thread.
    void start(std::unique_ptr<CurlTransfer> transfer, Handler handler);

    // Everything below runs on the strand.
    void add(std::uint64_t id, Pending pending);
    void cancel(std::uint64_t id);
    void complete(Pending pending);
    void collect_finished();
    void watch(const std::shared_ptr<Socket>& socket);
    void on_ready(const std::shared_ptr<Socket>& socket, int direction,
                  const boost::system::error_code& ec);
    void forget(curl_socket_t fd);

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);

    boost::asio::io_context& io_;
    Strand strand_;
    CURLM* multi_ = nullptr;
    std::optional<boost::asio::basic_waitable_timer<
        std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Strand>>
        timer_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
    std::unordered_map<std::uint64_t, Pending> pending_;
    // Keeps the context running while transfers are in flight, also between socket events.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::atomic<std::uint64_t> next_id_{1};
    bool shutting_down_ = false;
};

}  // namespace zarn::openrpc
