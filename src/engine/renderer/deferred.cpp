/*
 * Makes and releases the textures, framebuffers, programs and quad of the deferred renderer, and
 * writes the camera's view corners into the quad. deferredInit fills the shared globals, guarded
 * by two flags, and registers deferredShutdown as a device-reset hook, which empties them and
 * lowers the flags so that a later init starts afresh. Per-layer targets are separate: the caller
 * creates, owns and destroys them, and CurrentRenderTargets only points at one. Targets take their
 * size from RenderSize, which has to be set before they are made.
 */
#include "engine/renderer/deferred.h"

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
#include "engine/renderer/gpu_memory_allocator.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/passes/mip_downsample/mip_downsample_pass.h"
#include "engine/renderer/render_targets.h"
#include "engine/renderer/resource_loaders.h"
#include "system/app_state.h"

// Not an owner: deferredDestroyLayerTargets sets it to null if it points at the targets being
// deleted.
RenderTargets* CurrentRenderTargets = nullptr;
DeferredSharedTargets DeferredShared;
DeferredProgramSet DeferredPrograms;
GeometryInformation* DeferredPlane = nullptr;

namespace {

bool SharedTargetsMade = false;
// Separate from SharedTargetsMade because deferredBuildPrograms can also be called on its own.
bool ProgramsBuilt = false;

// One row per program, in build order. A compute row has no fragment file.
struct ProgramRow {
  // A pointer to member names the slot to fill, so the table can stay constant while
  // DeferredPrograms is replaced at shutdown.
  std::unique_ptr<ShaderProgram> DeferredProgramSet::*program;
  const char* vertex;
  const char* fragment_or_compute;
  ShaderDefines defines;
};

// Filled by static registrations before main: a function-local list is made at its
// first use, whatever the order of the files' initialisation.
struct AddedBuilder {
  DeferredProgramBuilder build;
  DeferredProgramRequests requests;
};
std::vector<AddedBuilder>& program_builders() {
  static std::vector<AddedBuilder> builders;
  return builders;
}

// deferredAppendShaderRequests and deferredBuildPrograms both walk this table, so one new row is
// enough to have a program requested and built with the same defines.
const std::vector<ProgramRow>& program_rows() {
  static const std::vector<ProgramRow> rows = {
      {&DeferredProgramSet::ibl, "shaders/basic_defered.vsh", "shaders/deferred/lighting/evaluate_ibl.fsh", {}},
      {&DeferredProgramSet::merge_rt, nullptr, "shaders/deferred/lighting/merge_rt.comp", {}},
      {&DeferredProgramSet::multilight, "shaders/basic_defered.vsh",
       "shaders/deferred/lighting/basic_multilight_defered.fsh", {}},
      {&DeferredProgramSet::volumetrics, "shaders/basic_defered.vsh",
       "shaders/deferred/lighting/basic_volumetrics_defered.fsh", {}},
      {&DeferredProgramSet::downsample_depth, "shaders/basic_composite.vsh", "shaders/deferred/downsample_depth.fsh",
       {}},
      // The composite is a compute shader despite its file name.
      {&DeferredProgramSet::composite, nullptr, "shaders/deferred/composite.fsh", {}},
      {&DeferredProgramSet::composite_simple, nullptr, "shaders/deferred/composite.fsh", {{"COMPOSITE_SIMPLE", "1"}}},
      {&DeferredProgramSet::taa_luminance, nullptr, "shaders/deferred/taa_resolve.comp",
       {{"TAA_LUMINANCE_WEIGHTING", "1"}}},
      // Two resolves with the same source: the fog resolve takes the first, the
      // composite's history the second.
      {&DeferredProgramSet::taa_a, nullptr, "shaders/deferred/taa_resolve.comp", {}},
      {&DeferredProgramSet::taa_b, nullptr, "shaders/deferred/taa_resolve.comp", {}},
      {&DeferredProgramSet::copy_to_stencil, "shaders/basic_composite.vsh", "shaders/deferred/copy_rt_to_stencil.fsh",
       {}},
  };
  return rows;
}

GFXAPI::Texture* make_target(const char* name, GFXAPI::ImageType type) {
  return txtCreate(name, GFXAPI::TEXTURE_KIND_2D, static_cast<uint32_t>(RenderSize.width),
                   static_cast<uint32_t>(RenderSize.height), type);
}

// Targets the composite samples whether or not a pass wrote them this run start at
// their "off" values: fog 1 (nothing in front), everything else 0, a depth 1 (nothing
// drawn). Cleared once, when they are made; the barrier after the clears orders them
// before whatever comes next, a pass that clears the same target again included.
void clear_to_off(const std::vector<std::pair<GFXAPI::Texture*, float>>& targets) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  std::vector<int32_t> depths;
  std::vector<int32_t> cleared;
  for (const auto& [texture, value] : targets) {
    if (!texture || !texture->id) continue;
    cleared.push_back(texture->id);
    // Depth formats are gathered and cleared together as attachments, always to 1; the value
    // paired with them is not read.
    if (texture->type == GFXAPI::IMG_DEPTH32F || texture->type == GFXAPI::IMG_DEPTH32F_STENCIL8) {
      depths.push_back(texture->id);
      continue;
    }
    const float colour[4] = {value, value, value, value};
    txtClear(ctx, texture->id, 0, colour);
  }
  if (!depths.empty()) txtClearDepthAttachments(ctx, depths, 1.0f);
  ctx.BarrierTextures(cleared.data(), static_cast<uint32_t>(cleared.size()));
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

  // A new shared target that may be sampled before any pass writes it belongs in this list.
  clear_to_off({{s.wireframe_color, 0.0f}, {s.wireframe_depth, 1.0f}, {s.ssr_dest_texture, 0.0f}});
}

void make_plane() {
  if (DeferredPlane) return;
  DeferredPlane = geomCreateQuad(1.0f, 1.0f);
  if (!DeferredPlane) return;
  // Three floats for each of the quad's four vertices, 12 in all, which
  // cameraUpdateProjectionPlane overwrites with the corners of the view.
  VertexAttribute plane;
  plane.builtin_id = VTX_CUSTOM0;
  plane.component_type = 0;
  plane.component_count = 3;
  plane.name = kDeferredPlaneAttribute;
  geomAddAttribute(DeferredPlane, plane);
}

// The textures a framebuffer's slots hold (the layer's voxel, fog and ray-trace images).
void release_attached(GFXAPI::Framebuffer* framebuffer) {
  if (!framebuffer) return;
  for (GFXAPI::FramebufferAttachment& attachment : framebuffer->attachments) {
    txtRelease(attachment.texture);
    // The slot is nulled so that nothing releases the texture a second time through it.
    attachment.texture = nullptr;
  }
}

}  // namespace

void deferredInit() {
  // Frame-start work, the graphics layer's mip generator and the core's resource loaders.
  GPUOnlyMemoryAllocator::Install();
  mipDownsampleInstall();
  resource_loaders_install();
  GFXAPI::AddDeviceResetHook(deferredShutdown);
  // Targets come before programs, so the added builders that deferredBuildPrograms calls find
  // DeferredShared already filled.
  if (!SharedTargetsMade) {
    make_shared_targets();
    SharedTargetsMade = true;
  }
  deferredBuildPrograms();
}

// Only the build function identifies an entry, so registering it again is ignored even with a
// different requests function. A null build is dropped. Entries survive deferredShutdown, so the
// builders run again at the next build.
void deferredAddProgramBuilder(DeferredProgramBuilder build, DeferredProgramRequests requests) {
  std::vector<AddedBuilder>& builders = program_builders();
  if (build && std::none_of(builders.begin(), builders.end(), [&](const AddedBuilder& b) { return b.build == build; }))
    builders.push_back({build, requests});
}

// Lists the shader stages without building anything, in the order of deferredBuildPrograms: table
// rows first, then what the added builders ask for.
void deferredAppendShaderRequests(std::vector<ShaderStageRequest>& requests) {
  for (const ProgramRow& row : program_rows()) {
    if (row.vertex)
      shaderAppendProgramRequests(requests, row.vertex, row.fragment_or_compute, "", "", "", row.defines);
    else
      shaderAppendComputeRequest(requests, row.fragment_or_compute, row.defines);
  }
  for (const AddedBuilder& builder : program_builders())
    if (builder.requests) builder.requests(requests);
}

void deferredBuildPrograms() {
  if (ProgramsBuilt) return;
  // Set before the work and not undone on failure, so a program that fails stays null until
  // deferredShutdown clears the flag.
  ProgramsBuilt = true;
  make_plane();
  for (const ProgramRow& row : program_rows()) {
    std::unique_ptr<ShaderProgram> program = row.vertex
                                                 ? shaderBuildProgramVF(row.vertex, row.fragment_or_compute, row.defines)
                                                 : shaderBuildCompute(row.fragment_or_compute, row.defines);
    // A failed program is null: its pass skips rather than beginning a broken pipeline.
    if (program && program->failed) program.reset();
    DeferredPrograms.*(row.program) = std::move(program);
  }
  // Added builders run after the table, so make_plane and the fixed programs have already had
  // their turn.
  for (const AddedBuilder& builder : program_builders()) builder.build();
  deferredResetFrameTables();
}

// Does not touch layer targets: whoever created them must destroy them separately.
void deferredShutdown() {
  DeferredSharedTargets& s = DeferredShared;
  // The list holds the addresses of the members, so the loop can null the members themselves. A
  // texture added to make_shared_targets must be added here too.
  for (GFXAPI::Texture** texture :
       {&s.wireframe_color, &s.wireframe_depth, &s.linear_depth_texture, &s.emissive, &s.temp_rgba16f,
        &s.ssr_source_texture, &s.ssr_dest_texture, &s.blended_particles}) {
    txtRelease(*texture);
    *texture = nullptr;
  }
  // Assigning empty structs destroys the framebuffers and programs they own. The textures are
  // plain pointers that this would lose unreleased, hence the loop before it.
  DeferredShared = DeferredSharedTargets{};
  DeferredPrograms = DeferredProgramSet{};
  geomDestroy(DeferredPlane);
  DeferredPlane = nullptr;
  deferredResetFrameTables();
  SharedTargetsMade = false;
  ProgramsBuilt = false;
}

RenderTargets::RenderTargets() = default;
RenderTargets::~RenderTargets() = default;

// Textures end up in two places: the plain ones in targets->textures, the voxel, fog and ray-trace
// images only in their framebuffers' slots. deferredDestroyLayerTargets has to walk both.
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
  for (int32_t i = 0; i < kLayerTextureCount; ++i) targets->textures[i] = make_target(kTextures[i].name, kTextures[i].type);

  struct AttachedRow {
    int32_t framebuffer;
    int32_t slot;
    const char* name;
    GFXAPI::ImageType type;
  };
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
      // Reached at the VolumetricFog1 row, so the VolumetricFog0 row has to stay above it in
      // kAttached; otherwise its framebuffer would be applied without its image.
      fbUpdate(targets->Framebuffer(RT_FB_VOLUMETRIC_FOG0));
      fbUpdate(targets->Framebuffer(RT_FB_VOLUMETRIC_FOG1));
    }
  }
  // The ray-trace framebuffers have two images each, so they wait until the loop has attached them
  // all.
  fbUpdate(targets->Framebuffer(RT_FB_RAYTRACE0));
  fbUpdate(targets->Framebuffer(RT_FB_RAYTRACE1));

  std::vector<std::pair<GFXAPI::Texture*, float>> off = {{targets->Texture(RT_DEBUG0), 0.0f},
                                                         {targets->Texture(RT_DEBUG1), 0.0f}};
  for (int32_t index : {RT_FB_VOXEL_LIGHTING0, RT_FB_VOXEL_LIGHTING1}) {
    // Slots 2 and 3 are where kAttached put the lighting and occlusion images; a slot changed
    // there must be changed here as well.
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
  // These six are the framebuffers whose images come from kAttached. A row for another framebuffer
  // needs that framebuffer added here, or its image is not released.
  for (int32_t index : {RT_FB_VOXEL_LIGHTING0, RT_FB_VOXEL_LIGHTING1, RT_FB_VOLUMETRIC_FOG0, RT_FB_VOLUMETRIC_FOG1,
                        RT_FB_RAYTRACE0, RT_FB_RAYTRACE1})
    release_attached(targets->Framebuffer(index));
  // Without this, deferredSetLayerCamera would write into the deleted targets.
  if (CurrentRenderTargets == targets) CurrentRenderTargets = nullptr;
  delete targets;
}

// Does nothing when no layer is current. The camera is copied into the layer, and the projection
// plane is recomputed with that layer's own width and height, so those must be set before the
// call.
void deferredSetLayerCamera(const Camera& camera) {
  if (!CurrentRenderTargets) return;
  CurrentRenderTargets->camera = camera;
  cameraUpdateProjectionPlane(camera, CurrentRenderTargets->width, CurrentRenderTargets->height);
}

// Gives the corners of the view at distance 1 along -z, as x, y, z triples from bottom left round
// to top left. With fov 90 and a size of 1920 x 1080, a is 1.778 and h is 2 * tan(45 degrees) = 2,
// so x is 1.778 and y is 1. An empty size returns false and leaves out untouched.
bool cameraProjectionPlaneCorners(const Camera& camera, int32_t width, int32_t height, float out[12]) {
  if (width <= 0 || height <= 0) return false;
  const float a = static_cast<float>(width) / static_cast<float>(height);
  // fov is the full vertical angle in degrees; half of it, in radians, goes into tan. The aspect
  // ratio affects only x.
  const float h = static_cast<float>(2.0 * std::tan(camera.fov / 180.0 * std::numbers::pi / 2.0));
  const float x = h * a / 2.0f;
  const float y = h / 2.0f;
  const float corners[12] = {-x, -y, -1.0f, x, -y, -1.0f, x, y, -1.0f, -x, y, -1.0f};
  std::memcpy(out, corners, sizeof(corners));
  return true;
}

// Rewrites the plane's corner attribute in CPU memory and uploads it at once. There is a single
// DeferredPlane, so it holds the corners of the last camera passed in, and drawing another layer
// needs another call first.
void cameraUpdateProjectionPlane(const Camera& camera, int32_t width, int32_t height) {
  if (!DeferredPlane) return;
  const int32_t index = geomFindAttributeIndex(DeferredPlane, kDeferredPlaneAttribute);
  if (index < 0 || static_cast<size_t>(index) >= DeferredPlane->attribute_buffers.size()) return;
  GpuBuffer* buffer = DeferredPlane->attribute_buffers[index];
  // The copy below writes 12 floats, 48 bytes, so a smaller buffer or one with no CPU copy is left
  // alone.
  if (!buffer || !buffer->cpu_data || buffer->size < 12 * sizeof(float)) return;
  float corners[12];
  if (!cameraProjectionPlaneCorners(camera, width, height, corners)) return;
  std::memcpy(buffer->cpu_data.get(), corners, sizeof(corners));
  gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
  // The upload was given these same bytes, so the buffer is marked as having no change left to
  // send.
  buffer->dirty = false;
}
