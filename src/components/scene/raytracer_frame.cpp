// The ray tracer's frame: the clears of the Geometry pass, then in the Deferred pass the
// stencil of the pixels to trace, the draw path or the tile path, and the temporal
// resolve into the layer's "Raytrace" target. The passes are raytrace_passes.h's.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "components/framework/renderer_draw_blocks.h"
#include "components/scene/raytracer.h"
#include "components/scene/sceneplayer.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_transition.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/gradient.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/render_targets.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "system/app_state.h"

namespace {

constexpr int32_t kSlotRaytrace = 2;         // "Raytrace" in "deferred_raytrace"
constexpr int32_t kSlotRaytraceHitInfo = 3;  // "RaytraceHitInfo"

// Reads the variable's first component and truncates toward zero, so 2.9 gives 2 and -0.5 gives 0.
// It does not clamp; callers that need a range apply it themselves.
int32_t as_int(const Cvar& v) { return static_cast<int32_t>(v.value[0]); }

// A missing framebuffer gives a null texture rather than a crash, so callers can pass the result
// on and test only the texture.
GFXAPI::Texture* attached(GFXAPI::Framebuffer* fb, int32_t slot) { return fb ? fb->attachments[slot].texture : nullptr; }

// The environment texture of the "envmap" resource, or the tracer's fallback.
GFXAPI::Texture* environment_of(const std::string& name, GFXAPI::Texture* fallback) {
  // A name that resolves to nothing, or to a resource of another class, leaves this null, and the
  // fallback is used.
  auto* envmap = dynamic_cast<EnvmapResource*>(get_by_name_type(name, PinTypeEnvironmentMap));
  // The cube must exist and have a nonzero id. Until then the fallback stands in, and the next
  // call looks the name up again.
  if (envmap && envmap->cube && envmap->cube->id) return envmap->cube;
  return fallback;
}

// Every target the frame's passes write starts from its clear value, also
// while the tracer is off, so the composite reads nothing stale.
void clear_targets(RaytraceScene*) {
  const RaytracerSharedTextures& t = RaytracerTextures;
  RenderTargets* layer = CurrentRenderTargets;
  // Without a current layer both layer textures below stay null and are skipped, while the shared
  // textures are still cleared.
  GFXAPI::Framebuffer* raytrace_fb = layer ? layer->CurrentFramebuffer(RT_FB_RAYTRACE0) : nullptr;
  GFXAPI::Texture* raytrace_p = attached(raytrace_fb, kSlotRaytrace);
  GFXAPI::Texture* hit_info_p = attached(raytrace_fb, kSlotRaytraceHitInfo);

  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  std::vector<AttachmentClear> clears;
  // The passes that read or write these next wait for the clears at their binds.
  auto clear = [&](GFXAPI::Texture* texture, bool no_hit) {
    // Textures that are missing or have no id are left out of the batch, so one absent target does
    // not stop the others from being cleared.
    if (!texture || !texture->id) return;
    AttachmentClear c;
    c.texture_id = texture->id;
    c.kind = ATTACHMENT_CLEAR_COLOR;
    c.mip = 0;
    // Only the fourth word differs between the two kinds of clear. It is written through the
    // integer view because all bits set is a bit pattern that marks "no hit", not a colour value;
    // hit textures must get it, since 0 there would not read as "no hit".
    c.value.uint32[3] = no_hit ? 0xFFFFFFFFu : 0u;
    clears.push_back(c);
  };
  clear(t.raytrace, false);
  clear(t.glass_reflection, false);
  clear(t.composite, false);
  clear(raytrace_p, false);
  clear(hit_info_p, false);
  clear(t.hit_reflection, true);
  clear(t.hit_transparency, true);
  clear(t.hit_reflection_debug, false);
  clear(t.hit_transparency_debug, false);
  // The lambda only collects entries; this one call records all the clears, so it has to stay
  // between BeginRender and EndRender.
  txtClearAttachments(ctx, clears);
  ctx.EndRender();
}

// Colour slots 3 to 5 emptied, then the pass's colour slots, depth and stencil the
// layer's depth; made current; the layer's "deferred_raytrace" limited to its size.
void prepare_raytrace_framebuffer(GFXAPI::Framebuffer* fb, GFXAPI::Texture* slot2, GFXAPI::Texture* slot3) {
  RenderTargets* layer = CurrentRenderTargets;
  // The framebuffer is reused by every pass of the tracer, so a slot filled by an earlier pass
  // would still be attached here. The first colour slot is left out of the loop because the next
  // line overwrites it anyway.
  for (int32_t slot = GFXAPI::FB_SLOT_COLOR0 + 1; slot < GFXAPI::FB_SLOT_COUNT; ++slot) fbAttach(fb, slot, nullptr);
  fbAttach(fb, GFXAPI::FB_SLOT_COLOR0, slot2);
  // A null slot3 needs no call, because the loop above has already emptied that slot.
  if (slot3) fbAttach(fb, GFXAPI::FB_SLOT_COLOR0 + 1, slot3);
  GFXAPI::Texture* depth = layer ? layer->Current(RT_DEPTH0) : nullptr;
  fbAttach(fb, GFXAPI::FB_SLOT_DEPTH, depth);
  // Depth and stencil share one texture, so the stencil recorded from the material tags is the one
  // these passes test against.
  fbAttach(fb, GFXAPI::FB_SLOT_STENCIL, depth);
  fbBind(fb);
  if (GFXAPI::Framebuffer* deferred = layer ? layer->CurrentFramebuffer(RT_FB_RAYTRACE0) : nullptr) {
    // The limits are taken from the tracer's framebuffer after its attachments are set, so they
    // follow the textures just attached.
    deferred->width_limit = fb->GetWidth();
    deferred->height_limit = fb->GetHeight();
  }
}

}  // namespace

void raytracer_transform_fill(TransformParams& out, const Camera& camera) {
  out = TransformParams{};
  // The passes draw with no item transform of their own, so the item matrix is identity and the
  // combined view and item matrix below is simply the camera's view.
  out.item = matIdentity();
  out.view = camera.view;
  out.item_inverse_transpose = matIdentity();
  out.view_item = camera.view;
  out.view_item_rigid_inverse_transpose = matIdentity();
  out.projection = camera.projection;
  out.camera_transform = camera.world;
  // Elements 3, 7 and 11 are the last entries of the first three rows of four, which hold the
  // translation of the world matrix.
  out.camera_position[0] = camera.world[3];
  out.camera_position[1] = camera.world[7];
  out.camera_position[2] = camera.world[11];
}

void rt_setup_fill(RTSetup& out, const raytracerfx& tracer, const Camera& camera) {
  out = RTSetup{};
  SceneRenderSettings settings;
  // Without a scene player the settings keep their defaults, and the envmap intensity below comes
  // from those.
  if (CurrentScenePlayer) CurrentScenePlayer->FillRenderSettings(settings);
  rt_setup_fill_camera(out, camera.projection, camera.world, camera.fov, camera.near_plane, camera.far_plane);
  out.render_size[0] = static_cast<float>(RenderSize.width);
  out.render_size[1] = static_cast<float>(RenderSize.height);
  const RaytraceScene* scene = tracer.scene;
  out.grid_marker_address =
      scene && scene->grid_marker_buffer ? gpubufferGetDeviceAddress(scene->grid_marker_buffer) : 0;
  out.trace_range = tracer.primary_trace_range.value[0];
  out.secondary_range = tracer.secondary_trace_range.value[0];
  const float roughness_clamp = tracer.roughness_clamp.value[0];
  // Copies the bits of the float instead of converting its value, so a clamp of 0.5 arrives as
  // 0x3F000000.
  std::memcpy(&out.pass_word, &roughness_clamp, sizeof(out.pass_word));
  out.envmap_intensity = settings.envmap_intensity;
  out.light_count = static_cast<uint32_t>(FrameLightList.size());
  out.start_distance = tracer.start_surface_distance.value[0];
  out.select_mask = kRTSetupModePlain;
  out.reflection_pass = 0;
  // Row -1 means no gradient. It stays when the name in "reflection gradient" finds no gradient
  // resource or the resource holds no gradient.
  out.gradient_row = -1;
  auto* gradient = dynamic_cast<GradientResource*>(get_by_name_type(tracer.reflection_gradient.text, PinTypeGradient));
  if (gradient && gradient->gradient) out.gradient_row = gradient->gradient->texture_row;
}

void rt_setup_fill_reflection(RTSetup& out, const raytracerfx& tracer, const Camera& camera) {
  // The plain filling resets the whole block, so it must run first; the mode and flag written
  // below would be lost if the order were turned round.
  rt_setup_fill(out, tracer, camera);
  out.select_mask = kRTSetupModeReflection;
  out.reflection_pass = 1;
}

void rt_setup_fill_transparency(RTSetup& out, const raytracerfx& tracer, const Camera& camera) {
  rt_setup_fill(out, tracer, camera);
  out.select_mask = kRTSetupModeTransparency;
  out.reflection_pass = 0;
}

void raytracerfx::TracePrimitiveIdCompute(GpuBuffer* elements, GFXAPI::Texture* hit, GFXAPI::Texture* debug,
                                          const RaytraceTraceInputs& in) {
  rt_trace_primitive_id_compute(primitive_id_compute_program.get(), in, elements, hit, debug);
}

void raytracerfx::TracePrimitiveIdFragment(GFXAPI::Texture* hit, GFXAPI::Texture* debug, int32_t subsampling_kind,
                                           const RaytraceTraceInputs& in) {
  rt_trace_primitive_id_fragment(primitive_id_program.get(), in, hit, debug, subsampling_kind);
}

void raytracerfx::ShadeHit(GFXAPI::Texture* target, GFXAPI::Texture* hit, GFXAPI::Texture* environment,
                           const RaytraceTraceInputs& in) {
  rt_shade_hit(in, target, hit, environment);
}

void raytracerfx::RefinementToStencil(GFXAPI::Texture* material_tags) {
  // Both hit textures are handed over whichever kind is being refined; the caller's kind does not
  // select one.
  rt_refinement_to_stencil(material_tags, RaytracerTextures.hit_reflection, RaytracerTextures.hit_transparency);
}

void raytracerfx::RenderFrame(Camera* camera, const Matrix&, int32_t pass, Timestep timestep) {
  // Comes before the "enabled" test on purpose: a tracer that is switched off must still clear its
  // targets, or the composite would show the last traced frame.
  if (pass == Renderer::Geometry) clear_targets(scene);
  if (!enabled.IsOn()) return;
  if (pass == Renderer::Geometry && scene) {
    const RtPartitionReadback box = rt_partition_read_back(*scene);
    // The frame item takes its box as six floats, minimum first: a box from (-1, -2, -3) to (4, 5,
    // 6) becomes -1, -2, -3, 4, 5, 6.
    float bounds[6];
    std::memcpy(bounds, box.box_min, sizeof(box.box_min));
    std::memcpy(bounds + 3, box.box_max, sizeof(box.box_max));
    frameitemPushSelf(this, camera, matIdentity(), matIdentity(), bounds);
  }
  GFXAPI::Texture* environment = environment_of(envmap.text, fallback_envmap);
  // Compares the textures and not the names, so an "envmap" that names a missing or unloaded
  // resource is also reported as the fallback. This is refreshed in every pass that gets here, not
  // only the Deferred one.
  resolved_envmap = environment == fallback_envmap ? std::string("FallbackEnvMap") : envmap.text;
  if (pass != Renderer::Deferred) return;
  if (render_debug.value[0] >= 1.0f) return;
  RenderTargets* layer = CurrentRenderTargets;
  if (!layer || !camera) return;

  // The count is truncated and clamped before the lookup, so 9 asks for the variant of 6 and 2.9
  // for that of 2. A count not used before builds its variant here.
  const int32_t bounces = raytracer_clamp_max_bounces(*this);
  Material* bounce_material = get_material_for_max_bounces(bounces);
  Material* glass_material = glass_reflection_material.get();
  GFXAPI::Texture* material_tags = layer->Texture(RT_METALNESS_ROUGHNESS_MATERIAL_TAGS);
  {
    GFXAPI::ScopedPlainContext ctx;
    // Marks the pixels to trace with mask 1 before either path runs. The fragment path records the
    // stencil again for each kind with that kind's own mask.
    rtStencilRecord(ctx, {material_tags, 1});
  }

  TransformParams transform;
  raytracer_transform_fill(transform, *camera);
  const RaytracerSharedTextures& t = RaytracerTextures;
  // No scene counts as zero entries, which skips the tracing in both paths but still lets the
  // resolve at the end run.
  const uint32_t entries = scene ? scene->entry_count : 0;
  GFXAPI::Framebuffer* fb = framebuffer.get();

  if (use_legacy_codepath.IsOn()) {
    // A material whose build failed skips its iteration; the rest of the frame runs.
    bounce_material = ReadyDrawPathMaterial(bounce_material);
    glass_material = ReadyDrawPathMaterial(glass_material);
    RTSetup setup;
    rt_setup_fill(setup, *this, *camera);
    // The inputs keep pointers to the setup and the transform, so both must outlive the passes
    // below. The plain setup serves both iterations.
    RaytraceTraceInputs in{scene, material_tags, &setup, &transform, timestep};
    struct Iteration {
      Material* material;
      const char* suffix;
      GFXAPI::Texture* slot2;
      GFXAPI::Texture* slot3;
      bool draw;
      int32_t kind;
    };
    // The reflection pass takes "transparency subsampling" and the glass pass
    // "reflection subsampling", as the variables have always been read.
    const Iteration iterations[2] = {
        {bounce_material, "RTReflections", t.raytrace,
         attached(layer->CurrentFramebuffer(RT_FB_RAYTRACE0), kSlotRaytraceHitInfo), true,
         as_int(transparency_subsampling)},
        {glass_material, "RT", t.glass_reflection, nullptr, primary_ray_fresnel.IsOn(), as_int(reflection_subsampling)},
    };
    for (const Iteration& it : iterations) {
      if (!it.material || entries == 0 || !fb) continue;
      // Push and pop bracket the binding done in the prepare step, so the caller's framebuffer is
      // current again afterwards. Each early exit must therefore stay ahead of the push, as the
      // test above does.
      fbPush();
      prepare_raytrace_framebuffer(fb, it.slot2, it.slot3);
      // With "primary ray fresnel" off, the glass pass is still handed over, but with its draw
      // flag false.
      RaytraceMaterialPass material_pass{it.material, it.suffix, it.draw, it.kind, environment};
      rt_trace_material_pass(material_pass, in);
      fbPop();
    }
    // Runs even if both iterations were skipped; the two inputs then hold the zeros of the
    // Geometry pass.
    rt_merge_glass_reflections(t.composite, t.raytrace, t.glass_reflection);
  } else if (entries > 0 && fb) {
    fbPush();
    prepare_raytrace_framebuffer(fb, t.hit_reflection, nullptr);
    // The tile passes read the tags from a cached texture of the same size and type. It holds this
    // frame's tags only after copy_tags has run, so the copy must precede the first pass that
    // reads it.
    GFXAPI::Texture* tags_copy = material_tags ? txtGetCached(material_tags->width, material_tags->height,
                                                              material_tags->type)
                                               : nullptr;
    // The two kinds need separate blocks because they differ in mode and pass flag, and the inputs
    // below point at them until the last pass is recorded.
    RTSetup reflection_setup;
    RTSetup transparency_setup;
    rt_setup_fill_reflection(reflection_setup, *this, *camera);
    rt_setup_fill_transparency(transparency_setup, *this, *camera);
    RaytraceTraceInputs reflection{scene, tags_copy, &reflection_setup, &transform, timestep};
    RaytraceTraceInputs transparency{scene, tags_copy, &transparency_setup, &transform, timestep};
    auto copy_tags = [&](GFXAPI::CommandContext& ctx) {
      if (!tags_copy || !material_tags) return;
      txtCopy(ctx, material_tags->id, tags_copy->id);
    };

    if (use_compute.IsOn()) {
      GFXAPI::CommandContext ctx;
      ctx.BeginRender();
      GpuBuffer* r = nullptr;
      GpuBuffer* tr = nullptr;
      {
        GpuQueryScope scope;
        scope.Begin(&ctx, "BuildRT Dispatch buffers");
        copy_tags(ctx);
        // Clamped to 0 .. 3 before it is used for the tile lists, so 5 becomes 3 and -1 becomes 0.
        const int32_t sr = std::clamp(as_int(reflection_subsampling), 0, 3);
        const int32_t st = std::clamp(as_int(transparency_subsampling), 0, 3);
        // The element lists are built from the copied tags, one per mode, and each belongs to this
        // function until it is released below.
        r = rt_build_dispatch_elements(tags_copy, kRTSetupModeReflection, sr, sr);
        tr = rt_build_dispatch_elements(tags_copy, kRTSetupModeTransparency, st, st);
      }
      {
        GpuQueryScope scope;
        scope.Begin(&ctx, "Reflections");
        TracePrimitiveIdCompute(r, t.hit_reflection, t.hit_reflection_debug, reflection);
      }
      {
        GpuQueryScope scope;
        scope.Begin(&ctx, "Transparency");
        TracePrimitiveIdCompute(tr, t.hit_transparency, t.hit_transparency_debug, transparency);
      }
      {
        GpuQueryScope scope;
        scope.Begin(&ctx, "Reflections");
        // Shading reads the hit texture that the trace above has written, so it has to follow the
        // trace of its own kind.
        ShadeHit(t.shaded_reflection, t.hit_reflection, environment, reflection);
      }
      {
        GpuQueryScope scope;
        scope.Begin(&ctx, "Transparency");
        ShadeHit(t.shaded_transparency, t.hit_transparency, environment, transparency);
      }
      ctx.EndRender();
      // Released only after EndRender, so the lists stay alive for as long as the passes that use
      // them are being recorded.
      rt_release_dispatch_elements(r);
      rt_release_dispatch_elements(tr);
    } else {
      struct Kind {
        const char* name;
        GFXAPI::Texture* hit;
        GFXAPI::Texture* debug;
        GFXAPI::Texture* shaded;
        int32_t mask;
        int32_t subsampling;
        bool refine;
        const RaytraceTraceInputs* in;
      };
      const Kind kinds[2] = {
          {"Reflections", t.hit_reflection, t.hit_reflection_debug, t.shaded_reflection, kRTSetupModeReflection,
           as_int(reflection_subsampling), refine_reflection_subsampling.IsOn(), &reflection},
          {"Transparency", t.hit_transparency, t.hit_transparency_debug, t.shaded_transparency,
           kRTSetupModeTransparency, as_int(transparency_subsampling), refine_transparency_subsampling.IsOn(),
           &transparency},
      };
      // Each kind runs its full chain of copy, stencil, trace, optional refinement and shading
      // before the next starts, because both share one framebuffer and one stencil.
      for (const Kind& k : kinds) {
        GFXAPI::CommandContext outer;
        outer.BeginRender();
        GFXAPI::DebugLabelBegin(outer.CommandBuffer(), k.name);
        GpuQueryScope scope;
        scope.Begin(&outer, k.name);
        {
          GFXAPI::CommandContext copy;
          copy.BeginRender();
          copy_tags(copy);
          copy.EndRender();
        }
        const bool transparency_pass = k.mask == kRTSetupModeTransparency;
        if (transparency_pass) GFXAPI::DebugLabelBegin(outer.CommandBuffer(), "Pass 0");
        // The prepare step attached the reflection hits; the second round needs the transparency
        // hits in the same slot, while depth and stencil stay attached.
        fbAttach(fb, GFXAPI::FB_SLOT_COLOR0, k.hit);
        rtStencilRecord(outer, {tags_copy, k.mask});
        TracePrimitiveIdFragment(k.hit, k.debug, k.subsampling, *k.in);
        // With subsampling 2 and refinement on, the first trace runs at 2, the stencil is
        // rewritten from the hits, and a second trace runs at 0. With subsampling 0 the first
        // trace is already full, so nothing is refined.
        if (k.subsampling > 0 && k.refine) {
          RefinementToStencil(tags_copy);
          TracePrimitiveIdFragment(k.hit, k.debug, 0, *k.in);
        }
        ShadeHit(k.shaded, k.hit, environment, *k.in);
        // Labels close in the reverse order of opening: "Pass 0", which only the transparency
        // round opens, must end before the label of the kind.
        if (transparency_pass) GFXAPI::DebugLabelEnd(outer.CommandBuffer());
        // Ended by hand because the object itself lives until the end of the loop body, which is
        // after outer.EndRender.
        scope.End();
        GFXAPI::DebugLabelEnd(outer.CommandBuffer());
        outer.EndRender();
      }
    }
    fbPop();
  }

  // Shared by both paths, and reached with zero entries too, so the resolve is recorded every
  // Deferred pass that gets past the early returns.
  GFXAPI::ScopedPlainContext ctx;
  raytraceRecord(ctx, {t.composite});
}
