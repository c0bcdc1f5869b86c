#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn::base {

// The completion token of every awaited operation here, chosen once as a type:
// `auto [ec, n] = co_await stream.async_read_some(buffer, use_tuple);` makes end-of-stream, a
// reset or a cancellation a plain value to look at, never an exception thrown across the
// coroutine.
using UseTuple = boost::asio::as_tuple_t<boost::asio::use_awaitable_t<>>;
inline constexpr UseTuple use_tuple{};

}  // namespace zarn::base
