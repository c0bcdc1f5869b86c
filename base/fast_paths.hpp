#pragma once

// Whether the fast paths beside the general ones are built in; the build sets it (default on).
#ifndef ZARN_FAST_PATHS
#define ZARN_FAST_PATHS 1
#endif

namespace zarn::base {
inline constexpr bool fast_paths = ZARN_FAST_PATHS != 0;
}
