#include "openrpc_http/curl_multi.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/basic_stream_descriptor.hpp>
#include <boost/asio/prefer.hpp>
#include <cstdint>
#include <utility>

#include "openrpc_http/curl_global.hpp"

namespace zarn::openrpc {

namespace asio = boost::asio;
using boost::system::error_code;

// A socket curl has asked to be watched. The descriptor only borrows curl's file descriptor:
// it is released, never closed, when curl says it is done with it, which curl does before it
// closes the socket.
struct CurlMulti::Socket {
    explicit Socket(const Strand& strand) : descriptor(strand) {}

    asio::posix::basic_stream_descriptor<Strand> descriptor;
    curl_socket_t fd = CURL_SOCKET_BAD;
    int wanted = 0;  // CURL_POLL_IN and/or CURL_POLL_OUT
    bool reading = false;
    bool writing = false;
    bool open = true;
};

CurlMulti::CurlMulti(asio::io_context& io)
    : asio::execution_context::service(io), io_(io), strand_(asio::make_strand(io)) {
    curl_global_once();
    timer_.emplace(strand_);
    multi_ = curl_multi_init();
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
    if (multi_) {
        shutting_down_ = true;
        curl_multi_cleanup(multi_);
    }
}

CurlMulti* CurlMulti::of(const asio::any_io_executor& executor) {
    asio::io_context* io = nullptr;
    if (auto* plain = executor.target<asio::io_context::executor_type>())
        io = &plain->context();
    else if (auto* strand = executor.target<Strand>())
        io = &strand->get_inner_executor().context();
    if (!io) return nullptr;
    return &asio::use_service<CurlMulti>(*io);
}

// Runs when the io_context is destroyed, with no thread running it. Every service this one uses
// is still alive now, but the descriptor service, made after this one, is gone before this
// one's destructor runs; so every asio object goes here.
void CurlMulti::shutdown() {
    shutting_down_ = true;
    // Released first, while curl still holds the sockets open.
    for (auto& [fd, socket] : sockets_) {
        socket->open = false;
        socket->descriptor.release();
    }
    sockets_.clear();
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, p] : pending) curl_multi_remove_handle(multi_, p.transfer->handle());
    // Clears the slots, destroys the waiting coroutines, then frees the transfers.
    pending.clear();
    timer_.reset();
    work_.reset();
    if (multi_) curl_multi_cleanup(std::exchange(multi_, nullptr));
}

void CurlMulti::start(std::unique_ptr<CurlTransfer> transfer, Handler handler) {
    const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    auto slot = handler.get_cancellation_slot();
    // The slot is set here, on the caller's thread, where its signal is emitted. A cancellation
    // reaches the strand after the transfer does, as both are queued there in this order.
    SlotLease lease;
    if (slot.is_connected()) {
        slot.assign([this, id](asio::cancellation_type) {
            asio::dispatch(strand_, [this, id] { cancel(id); });
        });
        lease = SlotLease(slot);
    }
    asio::dispatch(
        strand_, [this, id,
                  pending = Pending{std::move(transfer), std::move(handler),
                                    std::move(lease)}]() mutable { add(id, std::move(pending)); });
}

void CurlMulti::add(std::uint64_t id, Pending pending) {
    CURL* easy = pending.transfer->handle();
    curl_easy_setopt(easy, CURLOPT_PRIVATE,
                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    const CURLMcode added = multi_ ? curl_multi_add_handle(multi_, easy) : CURLM_OUT_OF_MEMORY;
    if (added != CURLM_OK) {
        pending.transfer->finish(CURLE_FAILED_INIT);
        complete(std::move(pending));
        return;
    }
    if (!work_) work_.emplace(io_.get_executor());
    pending_.emplace(id, std::move(pending));
}

void CurlMulti::cancel(std::uint64_t id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // finished meanwhile
    Pending pending = std::move(it->second);
    pending_.erase(it);
    // Closes the transfer's connection, which is half used.
    curl_multi_remove_handle(multi_, pending.transfer->handle());
    pending.transfer->finish(CURLE_ABORTED_BY_CALLBACK);
    complete(std::move(pending));
}

// Posted, never called inline, so that the caller never resumes inside curl's or this driver's
// frames and may start its next transfer at once.
void CurlMulti::complete(Pending pending) {
    if (pending_.empty()) work_.reset();
    auto executor = asio::prefer(asio::get_associated_executor(pending.handler, strand_),
                                 asio::execution::blocking.never);
    executor.execute([pending = std::move(pending)]() mutable {
        // Before the call: the resumed caller may hang its next operation on the same slot.
        pending.slot.release();
        std::move(pending.handler)(std::move(pending.transfer));
    });
}

void CurlMulti::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        char* id = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &id);
        auto it = pending_.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id)));
        if (it == pending_.end()) {
            curl_multi_remove_handle(multi_, easy);
            continue;
        }
        Pending pending = std::move(it->second);
        pending_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        pending.transfer->finish(result);
        complete(std::move(pending));
    }
}

void CurlMulti::watch(const std::shared_ptr<Socket>& socket) {
    using Descriptor = asio::posix::descriptor_base;
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
        socket->reading = true;
        socket->descriptor.async_wait(Descriptor::wait_read, [this, socket](error_code ec) {
            socket->reading = false;
            on_ready(socket, CURL_CSELECT_IN, ec);
        });
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
        socket->writing = true;
        socket->descriptor.async_wait(Descriptor::wait_write, [this, socket](error_code ec) {
            socket->writing = false;
            on_ready(socket, CURL_CSELECT_OUT, ec);
        });
    }
}

void CurlMulti::on_ready(const std::shared_ptr<Socket>& socket, int direction,
                         const error_code& ec) {
    if (!socket->open || ec == asio::error::operation_aborted) return;
    // CURL_POLL_IN and CURL_POLL_OUT have the values of CURL_CSELECT_IN and CURL_CSELECT_OUT.
    // A wait for a direction curl no longer wants ends here, unreported.
    if (!(socket->wanted & direction)) return;
    int running = 0;
    curl_multi_socket_action(multi_, socket->fd, ec ? CURL_CSELECT_ERR : direction, &running);
    collect_finished();
    // Curl may have changed its wishes for the socket, or dropped it, meanwhile.
    if (socket->open) watch(socket);
}

void CurlMulti::forget(curl_socket_t fd) {
    auto it = sockets_.find(fd);
    if (it == sockets_.end()) return;
    it->second->open = false;
    it->second->descriptor.release();
    sockets_.erase(it);
}

int CurlMulti::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto& multi = *static_cast<CurlMulti*>(self);
    if (multi.shutting_down_) return 0;
    if (what == CURL_POLL_REMOVE) {
        multi.forget(fd);
        return 0;
    }
    auto& socket = multi.sockets_[fd];
    if (!socket) {
        socket = std::make_shared<Socket>(multi.strand_);
        socket->fd = fd;
        error_code ec;
        socket->descriptor.assign(fd, ec);
        if (ec) {
            // Left unwatched: the transfer then ends by its time limit, if it has one.
            multi.sockets_.erase(fd);
            return 0;
        }
    }
    socket->wanted = what;
    multi.watch(socket);
    return 0;
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) {
    auto& multi = *static_cast<CurlMulti*>(self);
    if (multi.shutting_down_) return 0;
    if (timeout_ms < 0) {
        multi.timer_->cancel();
        return 0;
    }
    // curl_multi_socket_action must not be called from inside this callback; the timer
    // calls it later from the strand, also for a time-out of zero.
    multi.timer_->expires_after(std::chrono::milliseconds(timeout_ms));
    multi.timer_->async_wait([&multi](error_code ec) {
        if (ec) return;
        int running = 0;
        curl_multi_socket_action(multi.multi_, CURL_SOCKET_TIMEOUT, 0, &running);
        multi.collect_finished();
    });
    return 0;
}

}  // namespace zarn::openrpc
