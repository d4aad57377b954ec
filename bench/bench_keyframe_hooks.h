#pragma once
// The timeline's answer to the framework's evaluate_keyframes hook, filled as start-up
// fills it, for benchmarks of components that sample their own animation (a benchmark
// runs without start-up). The row stays filled for the process.
#include "components/framework/hooks.h"
#include "timeline/keyframes.h"

namespace bench {

inline void fill_keyframe_hook() { FrameworkHooks().evaluate_keyframes = EvaluateKeyframes; }

}  // namespace bench
