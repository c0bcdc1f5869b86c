#pragma once

#include <cstdint>
#include <string>

#include "bench/loadgen/load_run.hpp"
#include "bench/loadgen/response_parser.hpp"

namespace zarn::bench {

// Sends the target's request on `fd` (non-blocking) and waits up to `timeout_ms` for the whole
// answer. Empty on a good answer (status 200, body holding the expected text), otherwise what
// went wrong. `parser` is reset before use.
std::string exchange_once(int fd, const Target& target, ResponseParser& parser, int timeout_ms);

}  // namespace zarn::bench
