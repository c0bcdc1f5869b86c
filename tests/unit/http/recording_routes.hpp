#pragma once

// A table that wants the body of "/body" (up to 16 bytes) and drops every other body, and notes
// each request with the body it came with: which requests got through, and in what state. Every
// request waits (an awaiting route), so that the connection's task serves it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/routes.hpp"

namespace zarn::http::testing {

class RecordingRoutes {
  public:
    // Answers each request with its call line, or with `reply` when one is given.
    explicit RecordingRoutes(std::optional<std::string> reply = std::nullopt)
        : reply_(std::move(reply)),
          routes_(Routes::Table{
              {{{}, "/body", 16, AwaitingHandler([this](HttpRequest& r) { return record(r); })}},
              AwaitingHandler([this](HttpRequest& r) { return record(r); }),
              {},
              {}}) {}
    RecordingRoutes(const RecordingRoutes&) = delete;
    RecordingRoutes& operator=(const RecordingRoutes&) = delete;

    std::vector<std::string> calls;

    operator const Routes&() const { return routes_; }

  private:
    boost::asio::awaitable<HttpResponse> record(HttpRequest& request) {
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

    std::optional<std::string> reply_;
    Routes routes_;
};

}  // namespace zarn::http::testing
