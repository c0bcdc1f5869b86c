#pragma once

#include <cstddef>

#include "http/message.hpp"

namespace zarn::http {

// What the layer tells an application of its traffic, for figures of its own (Routes::Table's
// `traffic`). Called on every worker thread at once, on every request's path: what it does
// must be cheap, and it must not throw.
class Traffic {
  public:
    virtual ~Traffic() = default;

    // A connection was handed to the layer; it is closed, with nothing left of it.
    virtual void connection_opened() noexcept = 0;
    virtual void connection_closed() noexcept = 0;

    // A request went to a handler that waits (Routes::answer_later); its answer is in hand.
    virtual void waiting_started() noexcept = 0;
    virtual void waiting_ended() noexcept = 0;

    // An answer of `status` goes out now, with `body_bytes` of body (none for HEAD), to
    // `request` as far as it was read (a head the layer refused may have no path). A request
    // whose client left before its answer gets none, and is not told of.
    virtual void answered(const HttpRequest& request, unsigned status,
                          std::size_t body_bytes) noexcept = 0;
};

}  // namespace zarn::http
