#pragma once

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>

namespace zarn::base {

// Whether the caller of a coroutine has cancelled it, given the coroutine's state:
// `is_cancelled(co_await boost::asio::this_coro::cancellation_state)`. Read inline, not through an
// awaitable of its own: awaiting anything once cancelled throws. The one cancellation a caller
// emits reaches only an operation still pending, so a coroutine whose operations complete at once
// asks this between them.
inline bool is_cancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace zarn::base
