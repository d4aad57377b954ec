/*
 * Prepares the current layer for a frame and gives compute passes a common way to dispatch.
 * deferredRenderBegin chooses this frame's half of each ping-pong pair, attaches it and makes the
 * destination current. deferredClearRenderBuffers then clears those same images, so it has to come
 * second. deferredDispatch passes on the layer's camera and the previous camera that
 * deferredRenderBegin saved. The functions share their state through CurrentRenderTargets and
 * DeferredShared.
 */
#include "engine/renderer/frame/deferred_frame.h"

#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/log.h"

namespace {

// Clear kind of a float colour attachment (0 is an unsigned-integer one).
constexpr int32_t kClearFloatColour = 1;
// "No surface here" in the normal target: the shaders test bit 31.
constexpr uint32_t kNoSurfaceNormal = 0x80000000u;

// A missing texture gives id 0, which deferredClearRenderBuffers uses to drop the entry before
// clearing.
AttachmentClear clear_float(const GFXAPI::Texture* texture, float r, float g, float b, float a) {
  AttachmentClear entry;
  entry.texture_id = texture ? texture->id : 0;
  entry.kind = kClearFloatColour;
  entry.value.float32[0] = r;
  entry.value.float32[1] = g;
  entry.value.float32[2] = b;
  entry.value.float32[3] = a;
  return entry;
}

// For integer formats, whose clear value is taken from the unsigned member. Only the first channel
// is set; the others keep what AttachmentClear starts with.
AttachmentClear clear_uint(const GFXAPI::Texture* texture, uint32_t first) {
  AttachmentClear entry;
  entry.texture_id = texture ? texture->id : 0;
  entry.kind = ATTACHMENT_CLEAR_COLOR;
  entry.value.uint32[0] = first;
  return entry;
}

}  // namespace

bool deferredRenderBegin(GFXAPI::Framebuffer* destination) {
  RenderTargets* targets = CurrentRenderTargets;
  if (!targets) {
    LOG_ERROR("No layer render targets are current");
    return false;
  }
  // Turns 0 into 1 and 1 into 0. It must precede every Current call below: the images drawn last
  // frame become the other member and keep their contents, while this frame writes to the older
  // ones.
  targets->ping_pong = 1 - targets->ping_pong;
  // Saved before deferredSetLayerCamera replaces the camera, so temporal passes can compare the
  // two frames.
  targets->previous_camera = targets->camera;

  GFXAPI::Texture* depth = targets->Current(RT_DEPTH0);
  GFXAPI::Texture* normals = targets->Texture(RT_NORMAL_ATTRIBUTE);
  GFXAPI::Texture* material_tags = targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
  GFXAPI::Texture* emissive = DeferredShared.emissive;

  // Blended particles test against the frame's depth but must leave the G-buffer's
  // normal, material and emissive targets as the surfaces wrote them.
  if (GFXAPI::Framebuffer* particles = DeferredShared.particles.get()) {
    // Depth changes with the ping-pong index, so it is attached again each frame. The colour image
    // in slot 2 stays as make_shared_targets attached it.
    fbAttach(particles, GFXAPI::FB_SLOT_DEPTH, depth);
    fbAttach(particles, 3, normals);
    fbAttach(particles, 4, material_tags);
    fbAttach(particles, 5, emissive);
    for (int32_t slot : {3, 4, 5}) particles->attachments[slot].write = false;
  }

  GFXAPI::Framebuffer* deep = targets->Framebuffer(RT_FB_DEEP);
  // Depth and colour alternate from frame to frame; normals, material tags and emissive are the
  // same textures each time.
  fbAttach(deep, GFXAPI::FB_SLOT_DEPTH, depth);
  fbAttach(deep, GFXAPI::FB_SLOT_COLOR0, targets->Current(RT_COLOR0));
  fbAttach(deep, 3, normals);
  fbAttach(deep, 4, material_tags);
  fbAttach(deep, 5, emissive);

  GFXAPI::Framebuffer* deep_shadow = targets->Framebuffer(RT_FB_DEEP_SHADOW);
  // Uses the same depth image as the deep framebuffer, so shadows are worked out against the
  // surfaces of this frame.
  fbAttach(deep_shadow, GFXAPI::FB_SLOT_DEPTH, depth);
  fbAttach(deep_shadow, GFXAPI::FB_SLOT_COLOR0, targets->Texture(RT_GLOBAL_SHADOWS));

  fbAttach(targets->Framebuffer(RT_FB_HBAO), GFXAPI::FB_SLOT_COLOR0, targets->Texture(RT_HBAO));
  fbAttach(targets->Framebuffer(RT_FB_VOLUMETRIC_LIGHTS), GFXAPI::FB_SLOT_COLOR0,
           targets->Texture(RT_VOLUMETRIC_LIGHTS));
  fbAttach(DeferredShared.linear_depth.get(), GFXAPI::FB_SLOT_COLOR0, DeferredShared.linear_depth_texture);

  // Pushed before binding, so that a pop brings back the framebuffer that was current before. The
  // failure path below pops at once to keep the stack balanced.
  fbPush();
  fbBind(destination);
  // Applying never fails by itself; a destination with nothing to render into is what
  // cannot be current.
  if (!destination || destination->GetWidth() == 0 || destination->GetHeight() == 0) {
    LOG_INFO("Destination framebuffer %s not valid", destination ? destination->name.c_str() : "<null>");
    fbPop();
    return false;
  }
  // The layer takes the destination's size, not RenderSize, and deferredSetLayerCamera later
  // derives the plane's aspect ratio from it.
  targets->width = static_cast<int32_t>(destination->GetWidth());
  targets->height = static_cast<int32_t>(destination->GetHeight());
  return true;
}

void deferredClearRenderBuffers() {
  RenderTargets* targets = CurrentRenderTargets;
  if (!targets) {
    LOG_ERROR("No layer render targets are current");
    return;
  }
  // Applies the attachments that deferredRenderBegin has just changed before anything is cleared
  // or drawn.
  fbUpdate(targets->Framebuffer(RT_FB_DEEP));

  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  GFXAPI::DebugLabelBegin(ctx.CommandBuffer(), "Clear Render Buffers");

  GFXAPI::Texture* depth = targets->Current(RT_DEPTH0);
  std::vector<AttachmentClear> clears;
  // One entry for each of the nine clears below, so the vector does not grow while it is filled.
  clears.reserve(9);
  AttachmentClear depth_clear;
  depth_clear.texture_id = depth ? depth->id : 0;
  depth_clear.kind = ATTACHMENT_CLEAR_DEPTH;
  depth_clear.value.float32[0] = 1.0f;
  clears.push_back(depth_clear);
  // Depth and stencil share one texture but need separate entries, because an entry carries a
  // single kind and value.
  AttachmentClear stencil_clear;
  stencil_clear.texture_id = depth_clear.texture_id;
  stencil_clear.kind = ATTACHMENT_CLEAR_STENCIL;
  stencil_clear.value.uint32[0] = 0;
  clears.push_back(stencil_clear);
  clears.push_back(clear_float(targets->Current(RT_COLOR0), 0.0f, 0.0f, 0.0f, 1.0f));
  clears.push_back(clear_float(DeferredShared.blended_particles, 0, 0, 0, 1));
  clears.push_back(clear_float(DeferredShared.emissive, 0, 0, 0, 0));
  // The normal target has one 32-bit channel, so setting the first word covers the whole pixel.
  clears.push_back(clear_uint(targets->Texture(RT_NORMAL_ATTRIBUTE), kNoSurfaceNormal));
  clears.push_back(clear_uint(targets->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS), 0));
  clears.push_back(clear_float(targets->Texture(RT_GLOBAL_SHADOWS), 0, 0, 0, 0));
  // Only this frame's ray-trace framebuffer is cleared; the other keeps last frame's image.
  GFXAPI::Framebuffer* raytrace = targets->CurrentFramebuffer(RT_FB_RAYTRACE0);
  clears.push_back(clear_float(raytrace->attachments[GFXAPI::FB_SLOT_COLOR0].texture, 0, 0, 0, 1));
  // Targets that could not be made (and the shared ones before deferredInit) are left out.
  std::erase_if(clears, [](const AttachmentClear& entry) { return entry.texture_id == 0; });
  txtClearAttachments(ctx, clears);

  fbUpdate(targets->Framebuffer(RT_FB_DEEP_SHADOW));
  GFXAPI::DebugLabelEnd(ctx.CommandBuffer());
  ctx.EndRender();
}

// Width and height only describe the output in the record and must not be zero, because
// deferredFillParams divides by them. The caller picks the group counts to cover that area: a
// shader with 8 x 8 groups needs 240 x 135 for 1920 x 1080.
void deferredDispatch(GFXAPI::CommandContext& ctx, uint32_t width, uint32_t height, uint32_t gx, uint32_t gy,
                      const Camera* camera, const TextureBindingMap& textures, const BufferBindingMap& buffers) {
  static const Camera kDefaultCamera;
  const RenderTargets* targets = CurrentRenderTargets;
  // A null camera falls back to the layer's, and without a layer to a default one, so the record
  // can be filled in every case.
  if (!camera) camera = targets ? &targets->camera : &kDefaultCamera;
  DeferredParams params;
  deferredFillParams(params, *camera, targets ? targets->previous_camera : kDefaultCamera, width, height);
  BufferBindingMap record;
  // The binding points at a local variable, so it must be bound before this function returns. It
  // gets its own map because the caller's is const.
  record["DeferredParams"] = BufferBinding::CpuData(&params, sizeof(params));
  ctx.BindTextures(textures);
  ctx.BindBuffers(buffers);
  ctx.BindBuffers(record);
  ctx.Dispatch(gx, gy, 1);
}
