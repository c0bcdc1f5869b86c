#pragma once

// A router that wants the body of "/body" (up to 16 bytes) and drops every other body, and notes
// each call with the body it came with: which requests got through, and in what state.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/router.hpp"

namespace zarn::http::testing {

class RecordingRouter final : public Router {
  public:
    // Answers each request with its call line, or with `reply` when one is given.
    explicit RecordingRouter(std::optional<std::string> reply = std::nullopt)
        : reply_(std::move(reply)) {}

    mutable std::vector<std::string> calls;

    std::optional<std::size_t> body_limit(const HttpRequest& head) const override {
        if (head.path() == "/body") return 16;
        return std::nullopt;
    }

    boost::asio::awaitable<HttpResponse> handle(HttpRequest& request) const override {
        std::string call = request.method_text + " " + request.target;
        if (request.path() == "/body") {
            switch (request.body_status) {
                case BodyStatus::complete:
                    call += " [" + request.body + "]";
                    break;
                case BodyStatus::too_large:
                    call += " too large";
                    break;
                case BodyStatus::failed:
                    call += " failed: " + request.body_error;
                    break;
            }
        }
        calls.push_back(call);
        HttpResponse response;
        response.body = reply_ ? *reply_ : call;
        co_return response;
    }

  private:
    std::optional<std::string> reply_;
};

}  // namespace zarn::http::testing
