#pragma once

#include <prometheus/metric_family.h>

#include <vector>

namespace zarn::metrics {

// The standard process figures, read from /proc/self now: resident and virtual memory, open and
// most descriptors, start time, CPU time and threads. A figure that cannot be read is left out.
std::vector<prometheus::MetricFamily> process_families();

}  // namespace zarn::metrics
