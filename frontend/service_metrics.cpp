/*
 * Keeps the service's counts in one flat row of cells and turns them into Prometheus metric
 * families on collection. A request lands in a cell chosen by route and status, a JSON-RPC call in
 * one chosen by method and outcome, a backend call in the histogram's block, and the other figures
 * in scalar cells at the end. The counting methods and Collect() work out cell numbers with the
 * same arithmetic, so a change to a label array or to the layout must suit both.
 */
#include "frontend/service_metrics.hpp"

#include <algorithm>

#include "frontend/known_methods.hpp"
#include "frontend/route_paths.hpp"
#include "metrics/exposition.hpp"

namespace zarn::frontend {

namespace {

using prometheus::MetricType;

// Requests by route: the row's path, the page for any other path answered below 400, and
// "other" for the rest (404s, refused heads).
constexpr std::array<std::string_view, 7> route_names = {"rpc",     "health",  "ready", "page",
                                                         "openrpc", "metrics", "other"};
// Indexed like route_names, so both must keep the same order. "other" has no entry here, which
// makes this array one shorter.
constexpr std::array<std::string_view, 6> route_paths = {
    paths::rpc, paths::health, paths::ready, {}, paths::openrpc, paths::metrics};
constexpr std::size_t page_route = 3;
constexpr std::size_t other_route = 6;

// A path that matches no row is settled by its status: answered 200 it gives 3 (page), answered
// 404 it gives 6 (other). A row's own path keeps its route whatever the status.
std::size_t route_index(std::string_view path, unsigned status) {
    for (std::size_t r = 0; r < route_paths.size(); ++r) {
        if (r != page_route && path == route_paths[r]) return r;
    }
    return status < 400 ? page_route : other_route;
}

// The statuses the service and its HTTP layer answer with, each a label of its own; any other
// counts under its class ("1xx" to "5xx"), so that the labels stay few.
constexpr std::array<unsigned, 17> known_codes = {200, 204, 304, 400, 403, 404, 405, 408, 411,
                                                  413, 414, 415, 431, 500, 501, 503, 505};
constexpr std::array<std::string_view, 5> code_classes = {"1xx", "2xx", "3xx", "4xx", "5xx"};
constexpr std::size_t code_labels = known_codes.size() + code_classes.size();

// Each status's label, looked up once per answer.
constexpr auto code_indexes = [] {
    std::array<std::uint8_t, 600> indexes{};
    // Gives each status its class first; the next loop overwrites the known ones, so the two
    // cannot be swapped. Status 302 gets 17 + 3 - 1 = 19, "3xx"; statuses below 100 are clamped to
    // "1xx".
    for (unsigned status = 0; status < indexes.size(); ++status) {
        const unsigned cls = std::clamp(status / 100, 1u, 5u);
        indexes[status] = static_cast<std::uint8_t>(known_codes.size() + cls - 1);
    }
    for (std::size_t c = 0; c < known_codes.size(); ++c)
        indexes[known_codes[c]] = static_cast<std::uint8_t>(c);
    return indexes;
}();

std::size_t code_index(unsigned status) {
    // A status of 600 or more takes the entry of 599, "5xx", instead of reading past the table.
    return status < code_indexes.size() ? code_indexes[status] : code_indexes[599];
}

// The reverse of code_index: 15 is below 17 and gives "503", while 19 gives code_classes[2],
// "3xx".
std::string code_label(std::size_t index) {
    if (index < known_codes.size()) return std::to_string(known_codes[index]);
    return std::string(code_classes[index - known_codes.size()]);
}

// rpc_call casts CallRecord::Outcome to a number to pick the cell, so the order here must follow
// that enum's values.
constexpr std::array<std::string_view, 4> outcome_names = {"result", "error", "backend_unavailable",
                                                           "refused"};

// The cells: requests (route x code), calls (method x outcome), the histogram, then these.
enum Scalar : std::size_t {
    open_connections,
    requests_in_flight,
    accept_pauses,
    cross_origin_refusals,
    request_bytes,
    response_bytes,
    scalar_count,
};
constexpr std::size_t request_cells = route_names.size() * code_labels;

// Calls by method: the document's methods in its order, then "other".
constexpr std::size_t rpc_cells = (known_methods.size() + 1) * outcome_names.size();

// For a name not in the list std::find returns the end, so the index is known_methods.size(), the
// extra row that rpc_cells reserves for "other".
std::size_t method_index(std::string_view method) {
    return static_cast<std::size_t>(std::find(known_methods.begin(), known_methods.end(), method) -
                                    known_methods.begin());
}

// Bounds in seconds, ascending. The vector is built at run time, so a static initialiser in
// another source file must not construct a ServiceMetrics: it might run first.
const std::vector<double> backend_buckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                             0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                             1,      2.5,     5,      10};

constexpr const char* prefix = "zarn_indexer_ui_";

prometheus::MetricFamily family(const char* name, const char* help, MetricType type) {
    return metrics::family(std::string(prefix) + name, help, type);
}

}  // namespace

// Members are initialised in the order the header declares them, and each needs the one before:
// the scalars start after the histogram's cells, and cells_ is sized to end after the scalars.
// Reordering the declarations would read values not yet set.
ServiceMetrics::ServiceMetrics()
    : backend_time_(backend_buckets, request_cells + rpc_cells),
      scalar_cells_(request_cells + rpc_cells + backend_time_.cells()),
      cells_(scalar_cells_ + scalar_count) {}

void ServiceMetrics::connection_opened() noexcept { cells_.add(scalar_cells_ + open_connections); }
void ServiceMetrics::connection_closed() noexcept {
    // If another thread counted the opening, this thread's own share can fall below zero; what
    // matters is the sum over threads, which Collect() reads as signed.
    cells_.add_signed(scalar_cells_ + open_connections, -1);
}
void ServiceMetrics::waiting_started() noexcept { cells_.add(scalar_cells_ + requests_in_flight); }
void ServiceMetrics::waiting_ended() noexcept {
    cells_.add_signed(scalar_cells_ + requests_in_flight, -1);
}

void ServiceMetrics::answered(const http::HttpRequest& request, unsigned status,
                              std::size_t body_bytes) noexcept {
    auto cells = cells_.adder();
    // One run of 22 code cells per route: /ready answered 503 is cell 2 * 22 + 15 = 59.
    cells.add(route_index(request.path(), status) * code_labels + code_index(status));
    if (!request.body.empty()) cells.add(scalar_cells_ + request_bytes, request.body.size());
    if (body_bytes != 0) cells.add(scalar_cells_ + response_bytes, body_bytes);
}

void ServiceMetrics::rpc_call(const CallRecord& call) noexcept {
    // Call cells follow the 154 request cells: method index 2 with outcome index 1 is 154 + 2 * 4
    // + 1 = 163.
    cells_.add(request_cells + method_index(call.method) * outcome_names.size() +
               static_cast<std::size_t>(call.outcome));
}

void ServiceMetrics::backend_call(std::chrono::steady_clock::duration duration) noexcept {
    backend_time_.observe(cells_, std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

void ServiceMetrics::cross_origin_refused() noexcept {
    cells_.add(scalar_cells_ + cross_origin_refusals);
}

void ServiceMetrics::accept_paused() noexcept { cells_.add(scalar_cells_ + accept_pauses); }

std::vector<prometheus::MetricFamily> ServiceMetrics::Collect() const {
    const std::vector<std::uint64_t> sums = cells_.sums();
    auto value = [&](std::size_t cell) { return static_cast<double>(sums[cell]); };
    // For gauges, which also go down: a sum of -1 read as unsigned would be exported as about
    // 1.8e19.
    auto signed_value = [&](std::size_t cell) {
        return static_cast<double>(static_cast<std::int64_t>(sums[cell]));
    };
    std::vector<prometheus::MetricFamily> families;

    auto requests = family("http_requests_total",
                           "HTTP requests answered, by route (page: the admin page's paths; "
                           "other: any other path) and status code.",
                           MetricType::Counter);
    // Only the pairs seen: most never are.
    for (std::size_t r = 0; r < route_names.size(); ++r) {
        for (std::size_t c = 0; c < code_labels; ++c) {
            const std::size_t cell = r * code_labels + c;
            if (sums[cell] == 0) continue;
            metrics::add_sample(requests, value(cell),
                                {{"route", std::string(route_names[r])}, {"code", code_label(c)}});
        }
    }
    families.push_back(std::move(requests));

    auto calls = family("rpc_calls_total",
                        "JSON-RPC calls posted to /rpc, by method (the discovery document's, "
                        "else other) and outcome (refused: answered here without the backend).",
                        MetricType::Counter);
    // Runs one past the last known method, for the "other" row. Zero counts are written too,
    // unlike the requests above, so these series exist before the first call.
    for (std::size_t m = 0; m <= known_methods.size(); ++m) {
        const std::string method(m < known_methods.size() ? known_methods[m] : "other");
        for (std::size_t o = 0; o < outcome_names.size(); ++o) {
            metrics::add_sample(calls, value(request_cells + m * outcome_names.size() + o),
                                {{"method", method}, {"outcome", std::string(outcome_names[o])}});
        }
    }
    families.push_back(std::move(calls));

    auto durations =
        family("backend_call_duration_seconds",
               "Time of one call to the backend, the probe of its socket and the exchange.",
               MetricType::Histogram);
    durations.metric.emplace_back().histogram = backend_time_.collect(sums);
    families.push_back(std::move(durations));

    struct Scalar {
        std::size_t cell;
        const char* name;
        const char* help;
        MetricType type;
    };
    // A new scalar needs a row here as well as an enumerator. With too few rows this still
    // compiles, but the leftover entry has a null name, from which family() would build a string.
    const std::array<Scalar, scalar_count> scalars = {{
        {open_connections, "open_connections", "Client connections open now.", MetricType::Gauge},
        {requests_in_flight, "requests_in_flight",
         "Requests waiting on the backend now (/rpc and /ready calls under way).",
         MetricType::Gauge},
        {accept_pauses, "accept_pauses_total",
         "Times accepting connections paused because file descriptors ran out.",
         MetricType::Counter},
        {cross_origin_refusals, "cross_origin_refusals_total",
         "Requests refused as cross-origin changes (403).", MetricType::Counter},
        {request_bytes, "request_bytes_total",
         "Request body bytes taken by the handlers (the /rpc bodies; headers not counted).",
         MetricType::Counter},
        {response_bytes, "response_bytes_total",
         "Response body bytes sent (none for HEAD; headers not counted).", MetricType::Counter},
    }};
    for (const Scalar& scalar : scalars) {
        auto one = family(scalar.name, scalar.help, scalar.type);
        const std::size_t cell = scalar_cells_ + scalar.cell;
        metrics::add_sample(one,
                            scalar.type == MetricType::Gauge ? signed_value(cell) : value(cell));
        families.push_back(std::move(one));
    }
    return families;
}

}  // namespace zarn::frontend
