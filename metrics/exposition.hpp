#pragma once

#include <prometheus/metric_family.h>

#include <string>
#include <string_view>
#include <vector>

namespace zarn::metrics {

// The media type of the text format the scrape answers in.
inline constexpr std::string_view text_content_type = "text/plain; version=0.0.4; charset=utf-8";

// A family with no samples yet.
prometheus::MetricFamily family(std::string name, std::string help, prometheus::MetricType type);

// Adds a counter's or a gauge's sample (as the family's type says) with `labels`.
void add_sample(prometheus::MetricFamily& family, double value,
                std::vector<prometheus::ClientMetric::Label> labels = {});

// The families in the text format, each with its HELP and TYPE lines.
std::string text_exposition(const std::vector<prometheus::MetricFamily>& families);

}  // namespace zarn::metrics
