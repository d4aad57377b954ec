#pragma once
// Debug labels that need no command context from the caller: each call records into the
// open context's command buffer (through a plain context nested in it), or, when none is
// open, into a buffer of its own submitted at once. A Begin and its End may therefore
// sit in different submissions of the same queue, which debug tools accept.
// - The label opened by DebugMarkerBeginStandalone is closed by the next unmatched
//   DebugMarkerEndStandalone; pairs nest.
// - Without VK_EXT_debug_utils both calls do nothing (and cost nothing).
// Main thread only, inside the frame's recording.
#include <string>

namespace GFXAPI {

void DebugMarkerBeginStandalone(const std::string& name);
void DebugMarkerEndStandalone();

// A standalone label around a C++ scope.
class StandaloneDebugLabel {
 public:
  explicit StandaloneDebugLabel(const std::string& name) { DebugMarkerBeginStandalone(name); }
  ~StandaloneDebugLabel() { DebugMarkerEndStandalone(); }
  StandaloneDebugLabel(const StandaloneDebugLabel&) = delete;
  StandaloneDebugLabel& operator=(const StandaloneDebugLabel&) = delete;
};

}  // namespace GFXAPI
