#include "engine/renderer/frame/fullscreen_quad.h"

#include <cstdarg>
#include <string>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/renderer/frame/deferred_params.h"
#include "system/log.h"

namespace {

// The unit quad every full-screen draw uses; made at the first one.
GeometryInformation* FullscreenQuad = nullptr;

constexpr uint32_t kMaxFullscreenTextures = 10;  // "s_texture0" to "s_texture9"

// The parameter block of full-screen draws whose caller bound none: the record without a
// camera (the quad's orthographic projection, the plane at z = -1).
const BasicDeferredParams& default_basic_deferred_params() {
  static BasicDeferredParams params;
  static bool filled = false;
  if (!filled) {
    deferredFillBasicParams(params, nullptr);
    filled = true;
  }
  return params;
}

// The quad's buffers as every pass binds a geometry's: each attribute buffer under its
// attribute name and the header as "GeometryInformationBuffer". The quad is drawn once,
// without instances.
BufferBindingMap quad_buffer_bindings(const GeometryInformation& quad) {
  BufferBindingMap bindings;
  for (size_t i = 0; i < quad.attributes.size() && i < quad.attribute_buffers.size(); ++i)
    if (GpuBuffer* buffer = quad.attribute_buffers[i]) bindings[quad.attributes[i].name] = BufferBinding::Whole(buffer);
  if (quad.header) bindings["GeometryInformationBuffer"] = BufferBinding::Whole(quad.header);
  return bindings;
}

}  // namespace

void fullscreenQuadShutdown() {
  geomDestroy(FullscreenQuad);
  FullscreenQuad = nullptr;
}

void DrawFullscreenQuad(GFXAPI::CommandContext& ctx, GFXAPI::Texture* texture, ...) {
  const char* func = "DrawFullscreenQuad";
  if (!ctx.IsOpen()) return;
  GFXAPI::Texture* textures[kMaxFullscreenTextures];
  uint32_t count = 0;
  va_list rest;
  va_start(rest, texture);
  for (GFXAPI::Texture* next = texture; next; next = va_arg(rest, GFXAPI::Texture*)) {
    if (count == kMaxFullscreenTextures) {
      LOG_ERROR_AT(func, "More than %u textures: the rest are not bound", kMaxFullscreenTextures);
      break;
    }
    textures[count++] = next;
  }
  va_end(rest);

  if (!FullscreenQuad) {
    // The quad's upload is recorded into this command buffer, which must not be inside
    // rendering; the draw below begins it again.
    ctx.EndRenderingForBarrier();
    FullscreenQuad = geomCreateQuad(1.0f, 1.0f);
    if (!FullscreenQuad) {
      LOG_ERROR_AT(func, "No full-screen quad: the draw is skipped");
      return;
    }
    GFXAPI::AddDeviceResetHook(fullscreenQuadShutdown);
  }
  BufferBindingMap buffers = quad_buffer_bindings(*FullscreenQuad);

  TextureBindingMap texture_map;
  for (uint32_t j = 0; j < count; ++j)
    texture_map[std::string("s_texture") + static_cast<char>('0' + j)] = TextureBinding::StorageImage(textures[j], 0);

  // A block the caller bound stays: only one written into the sets this draw binds counts.
  static const std::string kParams = "BasicDeferredParamsBuffer";
  if (!ctx.BoundInCurrentSets(kParams) && !buffers.count(kParams))
    buffers[kParams] = BufferBinding::CpuData(&default_basic_deferred_params(), sizeof(BasicDeferredParams));

  ctx.BindTextures(texture_map);
  ctx.BindBuffers(buffers);
  const Surface& surface = *FullscreenQuad->surfaces[0];
  ctx.DrawIndexed(DrawTopology::Triangles, surface.index_buffer, surface.triangle_count * 3, 1);
}
