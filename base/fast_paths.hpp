#pragma once

// Whether the steps that skip a general path for the common case are built in (ZARN_FAST_PATHS).
#ifndef ZARN_FAST_PATHS
#define ZARN_FAST_PATHS 1
#endif

namespace zarn::base {
inline constexpr bool fast_paths = ZARN_FAST_PATHS != 0;
}
