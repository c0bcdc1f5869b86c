#pragma once

#include <prometheus/collectable.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/call_record.hpp"
#include "http/traffic.hpp"
#include "metrics/histogram.hpp"
#include "metrics/per_thread_cells.hpp"

namespace zarn::frontend {

// The service's own figures: requests by route and status, JSON-RPC calls by method and outcome,
// the backend calls' durations, connections, requests waiting on the backend, accept pauses,
// cross-origin refusals and body bytes. Counted per thread (metrics::PerThreadCells), summed when
// collected; one for the whole service, shared by every worker.
class ServiceMetrics final : public http::Traffic, public prometheus::Collectable {
  public:
    // The methods counted by name are those of the discovery document (known_methods); any
    // other is "other".
    ServiceMetrics();

    void connection_opened() noexcept override;
    void connection_closed() noexcept override;
    void waiting_started() noexcept override;
    void waiting_ended() noexcept override;
    void answered(const http::HttpRequest& request, unsigned status,
                  std::size_t body_bytes) noexcept override;

    // A POST /rpc that reached its handler, as it ended.
    void rpc_call(const CallRecord& call) noexcept;
    // One call to the backend (probe and exchange) took `duration`.
    void backend_call(std::chrono::steady_clock::duration duration) noexcept;
    void cross_origin_refused() noexcept;
    // Accepting paused because descriptors ran out.
    void accept_paused() noexcept;

    std::vector<prometheus::MetricFamily> Collect() const override;

  private:
    metrics::DurationHistogram backend_time_;
    std::size_t scalar_cells_;
    metrics::PerThreadCells cells_;
};

}  // namespace zarn::frontend
