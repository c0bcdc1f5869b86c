#include "http/incoming_request.hpp"

#include <memory>
#include <vector>

namespace zarn::http {

namespace {

constexpr std::size_t kept_spares = 16;

std::vector<IncomingRequest*>& spares() {
    // Freed with the thread.
    struct Pool {
        std::vector<IncomingRequest*> kept;
        ~Pool() {
            for (IncomingRequest* incoming : kept) delete incoming;
        }
    };
    thread_local Pool pool;
    return pool.kept;
}

}  // namespace

void GiveBackIncoming::operator()(IncomingRequest* incoming) const noexcept {
    auto& pool = spares();
    if (pool.size() >= kept_spares) {
        delete incoming;
        return;
    }
    // Emptied as a new one, its storage kept: the request's buffers go to their own spares.
    std::destroy_at(incoming);
    std::construct_at(incoming);
    try {
        pool.push_back(incoming);
    } catch (...) {
        delete incoming;
    }
}

IncomingPtr take_incoming() {
    auto& pool = spares();
    if (pool.empty()) return IncomingPtr(new IncomingRequest);
    IncomingRequest* incoming = pool.back();
    pool.pop_back();
    return IncomingPtr(incoming);
}

}  // namespace zarn::http
