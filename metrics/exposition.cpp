/*
 * Metric families are built here one sample at a time, then a finished list is turned into the
 * scrape's text by prometheus-cpp's serializer.
 */
#include "metrics/exposition.hpp"

#include <prometheus/text_serializer.h>

#include <utility>

namespace zarn::metrics {

prometheus::MetricFamily family(std::string name, std::string help, prometheus::MetricType type) {
    prometheus::MetricFamily made;
    made.name = std::move(name);
    made.help = std::move(help);
    made.type = type;
    return made;
}

void add_sample(prometheus::MetricFamily& family, double value,
                std::vector<prometheus::ClientMetric::Label> labels) {
    prometheus::ClientMetric& sample = family.metric.emplace_back();
    sample.label = std::move(labels);
    // The serializer reads just the field matching the family's type; everything but Counter lands
    // in gauge, so a Histogram family's samples can't be made here.
    if (family.type == prometheus::MetricType::Counter) {
        sample.counter.value = value;
    } else {
        sample.gauge.value = value;
    }
}

std::string text_exposition(const std::vector<prometheus::MetricFamily>& families) {
    return prometheus::TextSerializer().Serialize(families);
}

}  // namespace zarn::metrics
