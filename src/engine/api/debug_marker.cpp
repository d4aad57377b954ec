/*
 * Opens and closes debug labels through a short-lived plain CommandContext, and returns before
 * creating that context when the matching marker entry point is null.
 */
#include "engine/api/debug_marker.h"

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"

namespace GFXAPI {

void DebugMarkerBeginStandalone(const std::string& name) {
  if (!vkCmdDebugMarkerBeginEXT_) return;
  CommandContext context;
  context.BeginRender();
  DebugLabelBegin(context.CommandBuffer(), name.c_str());
  context.EndRender();
}

void DebugMarkerEndStandalone() {
  if (!vkCmdDebugMarkerEndEXT_) return;
  CommandContext context;
  context.BeginRender();
  DebugLabelEnd(context.CommandBuffer());
  context.EndRender();
}

}  // namespace GFXAPI
