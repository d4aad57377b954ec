#include "engine/renderer/passes/rt_stencil/rt_stencil_pass.h"

namespace CopyRTMaterialPropertyToStencil {
void FullRes(GFXAPI::Texture* /*material_tags*/, int32_t /*mask*/) {}
}  // namespace CopyRTMaterialPropertyToStencil
