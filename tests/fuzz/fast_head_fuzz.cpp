// Any bytes, read as a request by RequestParser and as a reply by ResponseReader, each once whole
// (a simple head is then read without Beast) and once after its first byte alone (which leaves the
// head to Beast): both readings must give the same outcome, head, body and errors alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/unit/http/request_outcome.hpp"
#include "tests/unit/openrpc/reply_outcome.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using zarn::http::testing::read_request;
    using zarn::openrpc::testing::read_reply;
    if (!(read_request(input, false) == read_request(input, true))) std::abort();
    if (!(read_reply(input, false) == read_reply(input, true))) std::abort();
    return 0;
}
