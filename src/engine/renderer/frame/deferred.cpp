/*
 * Makes, clears and releases the textures, framebuffers and full-screen plane that the deferred
 * passes draw with. Shared targets are built once by deferredInit into DeferredShared, and each
 * layer gets its own set from deferredCreateLayerTargets; both go through make_target and
 * clear_to_off. There is one plane for all layers, so deferredSetLayerCamera has to run again
 * whenever another layer or camera is drawn. Two once-only flags make a repeated start-up call
 * harmless to what exists, and deferredShutdown resets them together with the objects they stand
 * for.
 */
#include "engine/renderer/frame/deferred.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/core/entity.h"
#include "engine/geometry/geometry.h"
#include "engine/geometry/geometry_ops.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/render_passes.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"

// Borrowed, not owned: deferredDestroyLayerTargets sets it to null when the layer it points at is
// deleted, so later calls find no current layer instead of freed memory.
RenderTargets* CurrentRenderTargets = nullptr;
DeferredSharedTargets DeferredShared;
// Null before make_plane has run and again after deferredShutdown, which is why
// cameraUpdateProjectionPlane tests it first.
GeometryInformation* DeferredPlane = nullptr;

namespace {

// Two flags rather than one, because deferredBuildPrograms can also be called on its own, without
// deferredInit having made the shared targets.
bool SharedTargetsMade = false;
bool ProgramsBuilt = false;

// The size is read from RenderSize at the time of the call, so changing RenderSize later leaves
// existing targets at their old size.
GFXAPI::Texture* make_target(const char* name, GFXAPI::ImageType type) {
  return txtCreate(name, GFXAPI::TEXTURE_KIND_2D, static_cast<uint32_t>(RenderSize.width),
                   static_cast<uint32_t>(RenderSize.height), type);
}

// Targets the composite samples whether or not a pass wrote them this run start at
// their "off" values: fog 1 (nothing in front), everything else 0, a depth 1 (nothing
// drawn). Cleared once, when they are made; whatever comes next, a pass that clears the
// same target again included, waits for the clears through the tracked accesses.
void clear_to_off(const std::vector<std::pair<GFXAPI::Texture*, float>>& targets) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  // Depth images need a different kind of clear, so their ids are collected here and cleared
  // together after the loop.
  std::vector<int32_t> depths;
  for (const auto& [texture, value] : targets) {
    // A texture that could not be made is skipped, so one failure does not keep the others from
    // being cleared.
    if (!texture || !texture->id) continue;
    if (texture->type == GFXAPI::IMG_DEPTH32F || texture->type == GFXAPI::IMG_DEPTH32F_STENCIL8) {
      // The value paired with a depth texture is ignored: the call after the loop clears every
      // collected one to 1.
      depths.push_back(texture->id);
      continue;
    }
    // One value fills all four channels, so a fog image cleared to 1 has alpha 1 as well.
    const float colour[4] = {value, value, value, value};
    txtClear(ctx, texture->id, 0, colour);
  }
  if (!depths.empty()) txtClearDepthAttachments(ctx, depths, 1.0f);
  ctx.EndRender();
}

// The shared targets, in creation order.
void make_shared_targets() {
  DeferredSharedTargets& s = DeferredShared;
  s.ssr_source = fbCreate("fxr_ssr_source");
  s.ssr_dest = fbCreate("fxr_ssr_dest");
  s.linear_depth = fbCreate("deferred_linear_depth");
  s.particles = fbCreate("deferred_particles");
  s.wireframe = fbCreate("fbWireframe");

  s.wireframe_color = make_target("txtWireframeColor", GFXAPI::IMG_RGBA8);
  fbAttach(s.wireframe.get(), GFXAPI::FB_SLOT_COLOR0, s.wireframe_color);
  s.wireframe_depth = make_target("txtWireframeDepth", GFXAPI::IMG_DEPTH32F);
  fbAttach(s.wireframe.get(), GFXAPI::FB_SLOT_DEPTH, s.wireframe_depth);
  fbUpdate(s.wireframe.get());

  // Linear depth and emissive get no framebuffer here; deferredRenderBegin attaches them anew each
  // frame.
  s.linear_depth_texture = make_target("txtDeferredLinearDepth", GFXAPI::IMG_R32F);
  s.emissive = make_target("txtDeferredEmissive", GFXAPI::IMG_RGBA16F);
  s.temp_rgba16f = make_target("txtTempRGBA16F", GFXAPI::IMG_RGBA16F);

  s.ssr_source_texture = make_target("SSRSource", GFXAPI::IMG_RGBA16F);
  fbAttach(s.ssr_source.get(), GFXAPI::FB_SLOT_COLOR0, s.ssr_source_texture);
  s.ssr_dest_texture = make_target("SSRDest", GFXAPI::IMG_RGBA16F);
  fbAttach(s.ssr_dest.get(), GFXAPI::FB_SLOT_COLOR0, s.ssr_dest_texture);
  fbUpdate(s.ssr_dest.get());
  fbUpdate(s.ssr_source.get());

  s.blended_particles = make_target("BlendedParticles", GFXAPI::IMG_RGBA16F);
  fbAttach(s.particles.get(), GFXAPI::FB_SLOT_COLOR0, s.blended_particles);
  fbUpdate(s.particles.get());

  // Emissive and blended particles need no entry, because deferredClearRenderBuffers clears both
  // every frame.
  clear_to_off({{s.wireframe_color, 0.0f}, {s.wireframe_depth, 1.0f}, {s.ssr_dest_texture, 0.0f}});
}

void make_plane() {
  if (DeferredPlane) return;
  DeferredPlane = geomCreateQuad(1.0f, 1.0f);
  if (!DeferredPlane) return;
  // Four vertices with three floats each make the 48 bytes that cameraUpdateProjectionPlane checks
  // for and fills. It finds the attribute by this name, so both places must use the same constant.
  VertexAttribute plane;
  plane.builtin_id = VTX_CUSTOM0;
  plane.component_type = 0;
  plane.component_count = 3;
  plane.name = kDeferredPlaneAttribute;
  geomAddAttribute(DeferredPlane, plane);
}

// The textures a framebuffer's slots hold (the layer's voxel, fog and ray-trace images).
void release_attached(GFXAPI::Framebuffer* framebuffer) {
  // Meant only for framebuffers that are the sole holders of their images. The deep framebuffer,
  // for one, borrows textures from the layer's own array, and releasing them through it as well
  // would release them twice.
  if (!framebuffer) return;
  for (GFXAPI::FramebufferAttachment& attachment : framebuffer->attachments) {
    txtRelease(attachment.texture);
    // Cleared so that the framebuffer, which outlives this call, keeps no pointer to a released
    // texture.
    attachment.texture = nullptr;
  }
}

}  // namespace

void deferredInit() {
  // Frame-start work of the GPU-only allocator.
  GPUOnlyMemoryAllocator::Install();
  GFXAPI::AddDeviceResetHook(deferredShutdown);
  if (!SharedTargetsMade) {
    make_shared_targets();
    SharedTargetsMade = true;
  }
  deferredBuildPrograms();
}

void deferredAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  renderPassesAppendShaderRequests(requests);
}

void deferredBuildPrograms() {
  if (ProgramsBuilt) return;
  // Set before the work starts, so a pass whose programs fail to build is not tried again until
  // deferredShutdown clears the flag.
  ProgramsBuilt = true;
  make_plane();
  renderPassesSetup();
  deferredResetFrameTables();
}

void deferredShutdown() {
  DeferredSharedTargets& s = DeferredShared;
  // Walks the addresses of the members, so that each pointer can be set to null once its texture
  // is released.
  for (GFXAPI::Texture** texture :
       {&s.wireframe_color, &s.wireframe_depth, &s.linear_depth_texture, &s.emissive, &s.temp_rgba16f,
        &s.ssr_source_texture, &s.ssr_dest_texture, &s.blended_particles}) {
    txtRelease(*texture);
    *texture = nullptr;
  }
  // Assigning an empty value destroys the framebuffers through their unique_ptrs, after the
  // textures they refer to were released above.
  DeferredShared = DeferredSharedTargets{};
  renderPassesRelease();
  geomDestroy(DeferredPlane);
  DeferredPlane = nullptr;
  deferredResetFrameTables();
  // With both flags down, the next deferredInit builds everything again for the new device.
  SharedTargetsMade = false;
  ProgramsBuilt = false;
}

RenderTargets::RenderTargets() = default;
RenderTargets::~RenderTargets() = default;

// Works in three steps: empty framebuffers, then the textures reached by handle, then the images
// held only by a framebuffer slot. The caller owns the result and must hand it back to
// deferredDestroyLayerTargets, since a plain delete would not release the textures.
RenderTargets* deferredCreateLayerTargets() {
  auto* targets = new RenderTargets();
  static const char* const kFramebufferNames[kLayerFramebufferCount] = {
      "deferred_deep",          "deferred_deep_shadow",     "deferred_hbao",
      "deferred_particles",     "deferred_volumetric_lights", "deferred_voxel_lighting0",
      "deferred_voxel_lighting1", "deferred_volumetric_fog_0", "deferred_volumetric_fog_1",
      "deferred_raytrace0",     "deferred_raytrace1"};
  for (int32_t i = 0; i < kLayerFramebufferCount; ++i) targets->framebuffers[i] = fbCreate(kFramebufferNames[i]);

  struct TextureRow {
    const char* name;
    GFXAPI::ImageType type;
  };
  // In handle order; the G-buffer's integer targets are attachments, storage images and
  // integer-sampled alike.
  static const TextureRow kTextures[kLayerTextureCount] = {
      {"txtDeferredDepth0", GFXAPI::IMG_DEPTH32F_STENCIL8},
      {"txtDeferredDepth1", GFXAPI::IMG_DEPTH32F_STENCIL8},
      {"txtDeferredColor0", GFXAPI::IMG_RGBA16F},
      {"txtDeferredColor1", GFXAPI::IMG_RGBA16F},
      {"txtDeferredNormalAttribute", GFXAPI::IMG_R32UI},
      {"txtDeferredMetalnessRoughnessMaterialTags", GFXAPI::IMG_RGBA16UI},
      {"txtDeferredGlobalShadows", GFXAPI::IMG_RGBA16F},
      {"txtDeferredHBAO", GFXAPI::IMG_R16F},
      {"txtDeferredVolumetricLights", GFXAPI::IMG_RGBA16F},
      {"FinalComposite0", GFXAPI::IMG_RGBA16F},
      {"FinalComposite1", GFXAPI::IMG_RGBA16F},
      {"Debug0", GFXAPI::IMG_RGBA8},
      {"Debug1", GFXAPI::IMG_RGBA8},
  };
  // Row i becomes textures[i], so moving a row in the table changes the format behind a handle,
  // not just its name.
  for (int32_t i = 0; i < kLayerTextureCount; ++i) targets->textures[i] = make_target(kTextures[i].name, kTextures[i].type);

  struct AttachedRow {
    int32_t framebuffer;
    int32_t slot;
    const char* name;
    GFXAPI::ImageType type;
  };
  // No handle in the textures array refers to these images; the slot is the only place that holds
  // them, so destruction has to go through release_attached.
  static const AttachedRow kAttached[] = {
      {RT_FB_VOXEL_LIGHTING0, 2, "VXLighting0", GFXAPI::IMG_RGBA16F},
      {RT_FB_VOXEL_LIGHTING0, 3, "VXOcclusion0", GFXAPI::IMG_RGBA16F},
      {RT_FB_VOXEL_LIGHTING1, 2, "VXLighting1", GFXAPI::IMG_RGBA16F},
      {RT_FB_VOXEL_LIGHTING1, 3, "VXOcclusion1", GFXAPI::IMG_RGBA16F},
      {RT_FB_VOLUMETRIC_FOG0, 2, "VolumetricFog0", GFXAPI::IMG_RGBA16F},
      {RT_FB_VOLUMETRIC_FOG1, 2, "VolumetricFog1", GFXAPI::IMG_RGBA16F},
      {RT_FB_RAYTRACE0, 2, "Raytrace0", GFXAPI::IMG_RGBA16F},
      {RT_FB_RAYTRACE0, 3, "RaytraceHitInfo0", GFXAPI::IMG_RGBA8UI},
      {RT_FB_RAYTRACE1, 2, "Raytrace1", GFXAPI::IMG_RGBA16F},
      {RT_FB_RAYTRACE1, 3, "RaytraceHitInfo1", GFXAPI::IMG_RGBA8UI},
  };
  for (const AttachedRow& row : kAttached) {
    fbAttach(targets->Framebuffer(row.framebuffer), row.slot, make_target(row.name, row.type));
    // Both fog framebuffers are applied once their images are in, then both ray-trace ones.
    if (row.framebuffer == RT_FB_VOLUMETRIC_FOG1) {
      // Depends on the row order: if the fog 1 row stood before the fog 0 row, fog 0 would be
      // applied while its image was still absent.
      fbUpdate(targets->Framebuffer(RT_FB_VOLUMETRIC_FOG0));
      fbUpdate(targets->Framebuffer(RT_FB_VOLUMETRIC_FOG1));
    }
  }
  fbUpdate(targets->Framebuffer(RT_FB_RAYTRACE0));
  fbUpdate(targets->Framebuffer(RT_FB_RAYTRACE1));

  // The ray-trace colour is not in this list; deferredClearRenderBuffers clears its current member
  // each frame.
  std::vector<std::pair<GFXAPI::Texture*, float>> off = {{targets->Texture(RT_DEBUG0), 0.0f},
                                                         {targets->Texture(RT_DEBUG1), 0.0f}};
  for (int32_t index : {RT_FB_VOXEL_LIGHTING0, RT_FB_VOXEL_LIGHTING1}) {
    off.emplace_back(targets->Framebuffer(index)->attachments[2].texture, 0.0f);
    off.emplace_back(targets->Framebuffer(index)->attachments[3].texture, 0.0f);
  }
  for (int32_t index : {RT_FB_VOLUMETRIC_FOG0, RT_FB_VOLUMETRIC_FOG1})
    off.emplace_back(targets->Framebuffer(index)->attachments[2].texture, 1.0f);
  clear_to_off(off);
  return targets;
}

void deferredDestroyLayerTargets(RenderTargets* targets) {
  if (!targets) return;
  for (GFXAPI::Texture*& texture : targets->textures) {
    txtRelease(texture);
    texture = nullptr;
  }
  // These six hold images of their own. The other framebuffers are left out because the textures
  // deferredRenderBegin attaches to them were released by the loop above or belong to
  // DeferredShared.
  for (int32_t index : {RT_FB_VOXEL_LIGHTING0, RT_FB_VOXEL_LIGHTING1, RT_FB_VOLUMETRIC_FOG0, RT_FB_VOLUMETRIC_FOG1,
                        RT_FB_RAYTRACE0, RT_FB_RAYTRACE1})
    release_attached(targets->Framebuffer(index));
  if (CurrentRenderTargets == targets) CurrentRenderTargets = nullptr;
  delete targets;
}

// Call it after deferredRenderBegin, which saves the old camera as the previous one and sets the
// width and height used here. Called earlier, it would make the previous camera equal to the new
// one, and the passes would see no camera motion.
void deferredSetLayerCamera(const Camera& camera) {
  if (!CurrentRenderTargets) return;
  CurrentRenderTargets->camera = camera;
  cameraUpdateProjectionPlane(camera, CurrentRenderTargets->width, CurrentRenderTargets->height);
}

bool cameraProjectionPlaneCorners(const Camera& camera, int32_t width, int32_t height, float out[12]) {
  if (width <= 0 || height <= 0) return false;
  const float a = static_cast<float>(width) / static_cast<float>(height);
  const float h = static_cast<float>(2.0 * std::tan(camera.fov / 180.0 * std::numbers::pi / 2.0));
  const float x = h * a / 2.0f;
  const float y = h / 2.0f;
  // All corners lie one unit in front of the camera, so each is a view ray that reaches any depth
  // when multiplied by it.
  const float corners[12] = {-x, -y, -1.0f, x, -y, -1.0f, x, y, -1.0f, -x, y, -1.0f};
  std::memcpy(out, corners, sizeof(corners));
  return true;
}

void cameraUpdateProjectionPlane(const Camera& camera, int32_t width, int32_t height) {
  if (!DeferredPlane) return;
  const int32_t index = geomFindAttributeIndex(DeferredPlane, kDeferredPlaneAttribute);
  if (index < 0 || static_cast<size_t>(index) >= DeferredPlane->attribute_buffers.size()) return;
  GpuBuffer* buffer = DeferredPlane->attribute_buffers[index];
  // The copy below writes 12 floats, 48 bytes, so a smaller buffer or one without CPU memory is
  // left alone.
  if (!buffer || !buffer->cpu_data || buffer->size < 12 * sizeof(float)) return;
  float corners[12];
  if (!cameraProjectionPlaneCorners(camera, width, height, corners)) return;
  // The CPU copy is changed first because the upload sends the whole buffer from it, including any
  // bytes beyond the corners.
  std::memcpy(buffer->cpu_data.get(), corners, sizeof(corners));
  gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
  // The upload above has already sent the data, so nothing is left pending.
  buffer->dirty = false;
}
