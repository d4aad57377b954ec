/*
 * Turns the entries of a ray-traced scene into a mip chain of two voxel volumes, colour and
 * occupancy. voxelizationRecord runs three stages in a fixed order: indirect draws write two voxel
 * buffers, a compute copy carries those into the finest mips, and two downsampling sweeps derive
 * the coarser ones and then empty the buffers for the next frame. The stages communicate only
 * through the scene's buffers and volumes. Programs and materials sit in one shared state, which
 * voxelizationSetup fills and voxelizationRelease empties.
 */
#include "engine/renderer/passes/voxelization/voxelization_pass.h"

#include <tsl/robin_map.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transition.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/light_samplers.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"

namespace {

constexpr const char* kRoot = "voxelization_partitioning";

// The environment map's sampler (linear, all mips) and the mip source's (nearest).
constexpr int32_t kEnvironmentSampler = 5;
constexpr int32_t kSourceSampler = 4;

// ready is set only once the copy program has its compute stage, and it alone lets
// voxelizationSetup return early. The map is keyed by voxelization_material_key, whose values run
// from 0 to 3, so it holds at most four materials.
struct PassState {
  bool ready = false;
  std::unique_ptr<ShaderProgram> copy, mips_low, mips_high;
  tsl::robin_map<uint32_t, std::unique_ptr<Material>> materials;
};

PassState& state() {
  static PassState s;
  return s;
}

std::unique_ptr<ShaderProgram> build(const char* source, ShaderDefines defines) {
  // shaderBuildCompute registers the file and its includes for hot reload.
  return shaderBuildCompute(source, defines);
}

// The draws: no culling, no depth, colour write on (nothing is attached); the faces are
// widened by the geometry stage instead of by conservative rasterisation, which not
// every device offers.
GFXAPI::RenderState draw_state() {
  GFXAPI::RenderState s = GFXAPI::kFullScreenRenderState;
  s.depth_range_mode = GFXAPI::DepthRange::MinusOneToOne;
  return s;
}

bool rgb9e5(const GFXAPI::Texture* texture) { return texture && texture->type == GFXAPI::IMG_RGB9E5; }

// The colour volume's mip as a storage image: an r32ui view of an rgb9e5 volume (the
// shaders pack the texels themselves), else the volume's own format.
TextureBinding colour_storage(const GFXAPI::Texture* volume, int32_t mip) {
  // Both rgb9e5 and r32ui take 32 bits a texel, which is what allows one to be viewed as the
  // other.
  TextureBinding b = TextureBinding::StorageImage(volume, mip);
  if (rgb9e5(volume)) b.image_type = GFXAPI::IMG_R32UI;
  return b;
}

// Each entry draws in a graphics context of its own (its material's program) nested in
// ctx: a context runs one program.
void draw_entries(GFXAPI::CommandContext& ctx, GFXAPI::Framebuffer* framebuffer, RaytraceScene& scene,
                  const GFXAPI::Texture* environment, float envmap_intensity, uint32_t& drawn) {
  // One indirect command slot is reserved per entry, and the commands are recorded ahead of the
  // draws that consume them.
  const uint32_t n = scene.entry_count;
  const GpuTransientRange draws = gpuringAllocIndirect(kRaytraceDrawIndirectStride * n);
  raytraceDrawIndirectRecord(ctx, {&scene, BufferBinding(draws.buffer, draws.size, draws.offset), false, true,
                                   kRaytraceDrawIndirectVoxelizeLabel});
  {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "VX Partitioning:GeometryRender");
    GpuQueryScope scope;
    scope.Begin(&ctx, "VXPartition:GeometryRender", false);
    // The binding is given this local's address, so it is declared outside the loop and outlives
    // the binds made there.
    const VoxelizationTransform transform;
    BufferBindingMap scratch;
    buffer_bindings_add_raytrace_scene_lit(buffer_bindings_create(scratch), &scene);
    BufferBindingMap buffers = buffer_bindings_build(scratch);
    buffers[kVoxelizationTransform] = BufferBinding::CpuData(&transform, sizeof(transform));
    TextureBindingMap textures;
    if (environment) textures[kVoxelizationEnvironment] = TextureBinding::SampledAllMips(environment, kEnvironmentSampler);

    // entry_count elements are the most voxelization_draw_order can write, since it stores each
    // index at most once.
    std::vector<uint32_t> order(n);
    voxelization_draw_order(scene, order.data());
    VoxelizationDispatchParams dispatch;
    dispatch.light_count = static_cast<uint32_t>(FrameLightList.size());
    dispatch.envmap_intensity = envmap_intensity;
    VoxelizationDrawParams params;
    // The shader gets a raw device address here instead of a bound buffer, so a scene without grid
    // markers passes address 0.
    params.grid_markers = scene.grid_marker_buffer ? gpubufferGetDeviceAddress(scene.grid_marker_buffer) : 0;
    // Each draw binds the voxel buffers writable, so it waits for the draws before it
    // (the emissive sweep's colours land last).
    for (uint32_t j : order) {
      const uint64_t value = scene.entries[j].value;
      Material* material =
          voxelization_get_material(voxelization_entry_conservative(value), voxelization_entry_emissive(value));
      GFXAPI::CommandContext pass;
      pass.InitFromParent(ctx);
      // A failed begin skips this entry alone, and drawn is not raised for it, so the caller's
      // count covers recorded draws only.
      if (!BeginRenderGfxMaterial(pass, material, Renderer::Deferred, framebuffer, draw_state())) continue;
      {
        const std::string instance = "Instance " + std::to_string(j);
        GFXAPI::ScopedDebugLabel instance_label(pass.CommandBuffer(), instance.c_str());
        BindLightSamplers(pass, FrameLightList, FrameLightRecords);
        BindMaterialTextures(pass, FrameMaterialTextures);
        // The low 32 bits are the tag mask; the cast drops the switch bytes above them, which have
        // already chosen the material.
        dispatch.tag_mask = static_cast<uint32_t>(value & 0xFFFFFFFFu);
        params.entry = j;
        // Only these two bindings differ between entries; the scene buffers, the transform and the
        // environment map are reused from the maps built before the loop.
        buffers[kVoxelizationDispatchParams] = BufferBinding::CpuData(&dispatch, sizeof(dispatch));
        buffers[kVoxelizationDrawParams] = BufferBinding::CpuData(&params, sizeof(params));
        pass.BindBuffers(buffers);
        pass.BindTextures(textures);
        // The offset uses the entry index j, not the position in the drawing order. If entry 0 is
        // emissive and entry 1 is not, the first draw is j = 1 and reads the command one stride
        // into the range.
        pass.DrawIndexedIndirect(DrawTopology::Triangles, scene.index_buffer, draws, kRaytraceDrawIndirectStride * j);
        ++drawn;
      }
      pass.EndRender();
    }
    scope.End();
  }
}

// The copy program's own compute context, nested in ctx: a context runs one program.
void copy_to_volumes(GFXAPI::CommandContext& ctx, RaytraceScene& scene) {
  PassState& s = state();
  GFXAPI::CommandContext pass;
  pass.InitFromParent(ctx);
  if (!s.copy || !pass.BeginRenderCompute(s.copy.get())) return;
  {
    GFXAPI::ScopedDebugLabel label(pass.CommandBuffer(), "VX Partitioning:CopyToTexture");
    GpuQueryScope scope;
    scope.Begin(&pass, "VXPartition:CopyToTexture", false);
    TextureBindingMap textures;
    // Slots 0 to 2 take mips 0 to 2; the fourth name of each target array stays unbound in this
    // pass.
    for (int32_t mip = 0; mip < 3; ++mip) {
      textures[kVoxelizationTargetColour[mip]] = colour_storage(scene.voxel_colours, mip);
      textures[kVoxelizationTargetOccupancy[mip]] = TextureBinding::StorageImage(scene.voxel_occupancy, mip);
    }
    pass.BindTextures(textures);
    BufferBindingMap buffers;
    buffers[kVoxelizationColourInput] = BufferBinding::Whole(scene.voxel_colours_buffer);
    buffers[kVoxelizationOcclusionInput] = BufferBinding::Whole(scene.voxel_occlusion_buffer);
    pass.BindBuffers(buffers);
    // One group per 8 x 8 x 8 block of the 256^3 volume (256 / 32 = 8). The same block is 4 texels
    // wide in mip 1 and 2 in mip 2.
    pass.Dispatch(32, 32, 32);
    scope.End();
  }
  pass.EndRender();
}

// Two sweeps, each its program in a compute context of its own nested in ctx.
void downsample(GFXAPI::CommandContext& ctx, RaytraceScene& scene) {
  PassState& s = state();
  GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "VX Partitioning:Downsample");
  GpuQueryScope scope;
  // The query is opened on ctx rather than on a sweep's own context because it spans both sweeps.
  scope.Begin(&ctx, "VXPartition:Downsample", false);
  // source is the mip a sweep reads, targets the mips bound to its four target slots, and groups
  // its dispatch size.
  struct Sweep {
    ShaderProgram* program;
    int32_t source;
    int32_t targets[4];
    uint32_t groups[3];
  };
  // Sweep 0 writes mips 3 and 4 only; mip 4 fills its last two target slots as well.
  const Sweep sweeps[2] = {{s.mips_low.get(), 2, {3, 4, 4, 4}, {4, 4, 8}},
                           {s.mips_high.get(), 4, {5, 6, 7, 8}, {1, 1, 1}}};
  // The order matters: sweep 0 reads mip 2, left by the copy, and sweep 1 reads mip 4, which sweep
  // 0 has just written. Mip 4 is 16 texels wide and mip 8 a single texel, so one group is enough
  // for the second sweep.
  for (int sweep = 0; sweep < 2; ++sweep) {
    const Sweep& w = sweeps[sweep];
    GFXAPI::CommandContext pass;
    pass.InitFromParent(ctx);
    if (!w.program || !pass.BeginRenderCompute(w.program)) continue;
    TextureBindingMap textures;
    // The two ways of reading the source have different binding names, and just one is bound: an
    // rgb9e5 volume goes through a sampler, other formats through a storage image of the single
    // source mip.
    if (rgb9e5(scene.voxel_colours)) {
      textures[kVoxelizationSourceColour] = TextureBinding::SampledAllMips(scene.voxel_colours, kSourceSampler);
    } else {
      textures[kVoxelizationSourceColourStorage] = TextureBinding::StorageImage(scene.voxel_colours, w.source);
    }
    textures[kVoxelizationSourceOccupancy] = TextureBinding::StorageImage(scene.voxel_occupancy, w.source);
    for (int t = 0; t < 4; ++t) {
      textures[kVoxelizationTargetColour[t]] = colour_storage(scene.voxel_colours, w.targets[t]);
      textures[kVoxelizationTargetOccupancy[t]] = TextureBinding::StorageImage(scene.voxel_occupancy, w.targets[t]);
    }
    pass.BindTextures(textures);
    pass.Dispatch(w.groups[0], w.groups[1], w.groups[2]);
    // copy_to_volumes has recorded its reads of both buffers by now, so emptying them loses
    // nothing of this frame.
    if (sweep == 1) {
      // Ready for the next frame's draws.
      gpubufferFillRange(ctx, scene.voxel_colours_buffer, 0, scene.voxel_colours_buffer->size, 0, false);
      gpubufferFillRange(ctx, scene.voxel_occlusion_buffer, 0, scene.voxel_occlusion_buffer->size, 0, false);
    }
    pass.EndRender();
  }
  scope.End();
}

}  // namespace

VoxelizationTransform::VoxelizationTransform() {
  // The offsets are in bytes, hence the division by 4, and a step of 5 floats walks the diagonal
  // of a 4 x 4 matrix. Byte 192 is word 48, so its ones land in words 48, 53, 58 and 63.
  for (uint32_t matrix : {0u, 192u, 256u, 320u, 448u})
    for (uint32_t i = 0; i < 4; ++i) words[matrix / 4 + 5 * i] = 1.0f;
}

// Any non-zero byte counts as on. A value of 0x0001010000000005 is both conservative and emissive,
// with tag mask 5, and so uses the material with key 3.
bool voxelization_entry_conservative(uint64_t value) { return ((value >> 40) & 0xFFu) != 0; }
bool voxelization_entry_emissive(uint64_t value) { return ((value >> 48) & 0xFFu) != 0; }

// Walking the entries twice keeps index order within each group: with entries 1 and 3 of four
// emissive, the result is 0, 2, 1, 3. The caller provides the room; the number written is not
// returned.
void voxelization_draw_order(const RaytraceScene& scene, uint32_t* order) {
  uint32_t k = 0;
  for (int sweep = 0; sweep < 2; ++sweep)
    for (uint32_t j = 0; j < scene.entry_count && j < kRaytraceSceneEntryCount; ++j)
      if (voxelization_entry_emissive(scene.entries[j].value) == (sweep == 1)) order[k++] = j;
}

bool voxelizationSetup() {
  PassState& s = state();
  if (s.ready) return true;
  // Registered before anything is built, so that even a partly finished setup is released with the
  // device.
  GFXAPI::AddDeviceResetHook(voxelizationRelease);
  if (!s.copy) s.copy = build(kVoxelizationCopySource, {});
  // Both mip programs come from one source; the define renames the wanted entry function to main.
  if (!s.mips_low) s.mips_low = build(kVoxelizationMipsSource, {{"DOWNSAMPLE_MIPS_3_4_MAIN", "main"}});
  if (!s.mips_high) s.mips_high = build(kVoxelizationMipsSource, {{"DOWNSAMPLE_MIPS_5_8_MAIN", "main"}});
  for (bool conservative : {false, true})
    for (bool emissive : {false, true}) voxelization_get_material(conservative, emissive);
  // A stage that failed to compile still exists (hot reload may mend it); a file that
  // could not be read gives none.
  s.ready = s.copy && s.copy->compute && s.copy->compute->id != -1;
  return s.ready;
}

// A failure is not cached, so a later call tries again once the root material can be found.
Material* voxelization_get_material(bool conservative, bool emissive) {
  PassState& s = state();
  const uint32_t key = voxelization_material_key(conservative, emissive);
  if (auto found = s.materials.find(key); found != s.materials.end()) return found->second.get();
  Material* root = findRootMaterial(kRoot);
  if (!root) return nullptr;
  std::unique_ptr<Material> material = Material::CloneFromRoot(root);
  if (!material) return nullptr;
  if (ShaderProgram* program = material->pass_program) {
    if (conservative) program->defines["VX_FRACTIONAL_OCCLUSION_THICK"] = "1";
    if (emissive) program->defines["VX_AS_EMISSIVE"] = "1";
  }
  // The defines were set after the clone was made, so a rebuild is scheduled for them; the plain
  // variant adds none and needs no rebuild.
  if (conservative || emissive) material->rebuild_countdown = 1;
  // Taken before the move empties the unique_ptr. The address stays good when the map grows,
  // because rehashing moves the owning pointers and not the materials.
  Material* made = material.get();
  s.materials[key] = std::move(material);
  return made;
}

uint32_t voxelization_cached_material_count() { return static_cast<uint32_t>(state().materials.size()); }

// Also clears ready, so the next voxelizationSetup builds everything again. Material pointers
// handed out earlier are dangling after this.
void voxelizationRelease() { state() = PassState{}; }

void voxelizationRecord(GFXAPI::CommandContext& ctx, const VoxelizationInputs& in) {
  // Zeroed before the early returns, so the caller never reads a stale count.
  if (in.drawn) *in.drawn = 0;
  if (!in.scene) return;
  GFXAPI::Framebuffer* framebuffer = in.framebuffer;
  RaytraceScene& scene = *in.scene;
  const GFXAPI::Texture* environment = in.environment;
  const float envmap_intensity = in.envmap_intensity;
  uint32_t drawn = 0;
  if (!scene.voxel_colours || !scene.voxel_occupancy || !scene.voxel_colours_buffer || !scene.voxel_occlusion_buffer)
    return;
  {
    GFXAPI::ScopedDebugLabel label(ctx.CommandBuffer(), "VX Partitioning");
    if (scene.entry_count > 0 && framebuffer && scene.index_buffer) {
      // The caller's current framebuffer is saved here and restored by fbPop after the draws.
      fbPush();
      setcurrent(framebuffer);
      draw_entries(ctx, framebuffer, scene, environment, envmap_intensity, drawn);
      fbPop();
    }
    // Unlike the draws, the copy does not depend on the framebuffer or the index buffer: without
    // those it still writes what the buffers hold.
    if (scene.entry_count > 0) copy_to_volumes(ctx, scene);
    // The voxel lighting, and the next frame's draws into the emptied buffers, wait
    // for these writes at their binds.
    downsample(ctx, scene);
  }
  if (in.drawn) *in.drawn = drawn;
}
