/*
 * Answers a metrics scrape by gathering families into one vector, the service's first, then the
 * backend's, then the process's, and rendering them as text.
 */
#include "frontend/metrics_route.hpp"

#include "metrics/exposition.hpp"
#include "metrics/process.hpp"

namespace zarn::frontend {

namespace {

using prometheus::MetricType;

// The backend's state as the WARN and INFO lines tell it.
void add_backend_state(const BackendState& state, std::vector<prometheus::MetricFamily>& out) {
    // `out.back()` is the family just pushed, so each sample must be added before the next push.
    out.push_back(metrics::family(
        "zarn_indexer_ui_backend_up",
        "Whether the backend answered the latest call (1) or could not be used (0).",
        MetricType::Gauge));
    // `up()` already follows a change while it is still being reported, so this may switch to 1
    // before the report returns.
    metrics::add_sample(out.back(), state.up() ? 1 : 0);
    out.push_back(metrics::family("zarn_indexer_ui_backend_transitions_total",
                                  "Changes of the backend between up and down.",
                                  MetricType::Counter));
    metrics::add_sample(out.back(), static_cast<double>(state.transitions()));
}

}  // namespace

http::HttpResponse handle_metrics(const IndexerProxy& proxy) {
    std::vector<prometheus::MetricFamily> families = proxy.metrics->Collect();
    add_backend_state(*proxy.backend_state, families);
    for (auto& family : metrics::process_families()) families.push_back(std::move(family));
    http::HttpResponse response =
        http::typed_response(200, metrics::text_content_type, metrics::text_exposition(families));
    // A stored copy would show a later scrape old figures.
    response.add_header(http::HeaderText::constant("cache-control"),
                        http::HeaderText::constant("no-store"));
    return response;
}

}  // namespace zarn::frontend
