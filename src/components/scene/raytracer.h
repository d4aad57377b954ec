#pragma once
// The ray tracer ("Raytracer", row 4 of the type table): ray-traced reflections,
// transparency and glass reflections for the deferred frame, traced against the scene
// data the partitioning gathers into the run's RaytraceScene.
// - Shared by every ray tracer of the run, made by the first factory call that succeeds
//   and kept until the device goes away: the programs of the ray tracing passes
//   (raytracer_init_programs sets those passes up; they own them), the RaytraceScene (SharedRaytraceScene), and nine textures of the internal render size
//   (RenderSize, 1920 x 1080 in the program):
//   "raytrace", "raytrace_glass_reflection", "raytrace_composite" and six named after
//   the first ray tracer ("{0}:hitDirectionPrimitiveIDReflection" ...). The four the
//   lighting and composite read are published in RaytraceOutputs. Every texture is
//   cleared when made: hit directions to (0, 0, 0, all bits set), "no hit"; the rest to 0.
// - Per component: 24 variables in its own branch, the trace material (a clone of
//   "raytrace_simple"), the glass-reflection material, bounce variants 2 to 6 (made by
//   ApplyVariables),
//   the fragment and compute primitive-id programs, "FallbackEnvMap" (2 x 2 rgba16f cube,
//   cleared) and the framebuffer "raytracer_raytrace".
// - The factory answers null (nothing logged by it) when the draw-indirect generation
//   program cannot be made at all (its file missing).
// - Process pushes one render item every frame; its callback runs RenderFrame.
// - The frame driver makes the first ray tracer of the root group CurrentRaytracer.
// - The scene player's stages call PartitionGeometry and SetStatistics directly.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <tsl/robin_map.h>
#include <vector>

#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/core/timestep.h"

struct Camera;
struct GpuBuffer;
struct Material;
struct RaytraceScene;
struct RaytraceTraceInputs;
struct RTSetup;
struct ShaderProgram;
struct TransformParams;
namespace GFXAPI {
struct Framebuffer;
struct Texture;
}  // namespace GFXAPI

// The nine full-size textures every ray tracer shares.
struct RaytracerSharedTextures {
  GFXAPI::Texture* raytrace = nullptr;                  // "raytrace": the bounce variant's result
  GFXAPI::Texture* glass_reflection = nullptr;          // "raytrace_glass_reflection"
  GFXAPI::Texture* composite = nullptr;                 // "raytrace_composite": read by the RT TAA resolve
  GFXAPI::Texture* hit_reflection = nullptr;            // "{0}:hitDirectionPrimitiveIDReflection" rgba32f
  GFXAPI::Texture* hit_reflection_debug = nullptr;      // "{0}:hitDirectionPrimitiveIDReflectionDebug" rgba8
  GFXAPI::Texture* hit_transparency = nullptr;          // "{0}:hitDirectionPrimitiveIDTransparency" rgba32f
  GFXAPI::Texture* hit_transparency_debug = nullptr;    // "{0}:hitDirectionPrimitiveIDTransparencyDebug" rgba8
  GFXAPI::Texture* shaded_reflection = nullptr;         // "{0}:shadedReflection" rgba16f
  GFXAPI::Texture* shaded_transparency = nullptr;       // "{0}:shadedTransparency" rgba16f
};
extern RaytracerSharedTextures RaytracerTextures;

// Sets up the passes the ray tracer records through, once, in this order: the
// partitioning, the draw-indirect generation, the ray tracing pass (shade hit,
// refinement to stencil, merge glass reflections, build dispatch elements). True when
// the draw-indirect generation program exists (its stage could be made; a failed
// compile still counts). A true answer is kept and later calls return at once; a false
// one is tried again at the next call.
bool raytracer_init_programs();
// Releases the shared textures (RaytraceOutputs forgets them) and the programs of the
// ray tracing and draw-indirect passes; the next factory call makes them again. Runs
// when the device goes away.
void raytracer_release_shared();

class raytracerfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 4;
  static constexpr int32_t kMinBounces = 2;
  static constexpr int32_t kMaxBounces = 6;

  // Null when raytracer_init_programs fails.
  static EngineComponent* Create(const std::string& name);

  explicit raytracerfx(const std::string& name);
  ~raytracerfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  bool IsOnDemand() override { return false; }

  // The bounce variant for n bounces, made at the first request: a clone of the trace
  // material whose deferred-pass program gets PROXY_PASS_STENCIL_PRIMID = "1" and
  // MAX_BOUNCES = n, rebuilt at its next use. Null (nothing stored) when the trace
  // material is missing or its deferred-pass program failed to compile; the first such
  // refusal logs "Compilation error in %s:%s".
  Material* get_material_for_max_bounces(int32_t bounces);
  // A draw-path material (bounce variant, glass reflection) ready for this frame, its
  // pending rebuild applied; null, so that its pass is skipped, when it is missing, its
  // program failed, or its build with its own defines failed (a failed build keeps the
  // stages it was cloned with: the plain trace program, which traces nothing and leaves
  // its targets undefined). The first refusal of each material logs "Compilation error
  // in %s:%s".
  Material* ReadyDrawPathMaterial(Material* material);
  // The frame sequence of the render item (raytracer_frame.cpp): clears in the Geometry
  // pass (also while "enabled" is off), the frame item, then in the Deferred pass the
  // stencil of the reflective pixels, the draw path ("use legacy codepath") or the tile
  // path (compute or fragment, only with partitioned entries), and the "RT TAA Resolve"
  // into the layer's "Raytrace" target. "render_debug" at 1 or more stops before the
  // Deferred-pass work.
  void RenderFrame(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  // The tile path's passes with this tracer's programs (raytrace_passes.h).
  void TracePrimitiveIdCompute(GpuBuffer* elements, GFXAPI::Texture* hit, GFXAPI::Texture* debug,
                               const RaytraceTraceInputs& in);
  void TracePrimitiveIdFragment(GFXAPI::Texture* hit, GFXAPI::Texture* debug, int32_t subsampling_kind,
                                const RaytraceTraceInputs& in);
  void ShadeHit(GFXAPI::Texture* target, GFXAPI::Texture* hit, GFXAPI::Texture* environment,
                const RaytraceTraceInputs& in);
  void RefinementToStencil(GFXAPI::Texture* material_tags);
  // The GeometryPartition stage of the frame's ray tracer over its scene: the
  // partitioning with the tracer's "enabled" and "voxelization_method". Nothing for a
  // null tracer or scene.
  static void PartitionGeometry(raytracerfx* tracer, RaytraceScene* scene, Timestep timestep);
  // The scene player's RenderBegin hands the frame's material count: "statistics" becomes
  // "entities:{0} materials:{1}", {0} the entries the ray-traced scene listed in the
  // last partitioned frame (0 without a scene). Nothing for a null tracer.
  static void SetStatistics(raytracerfx* tracer, int32_t material_count);

  std::unique_ptr<Material> trace_material;
  std::unique_ptr<Material> glass_reflection_material;
  tsl::robin_map<int32_t, std::unique_ptr<Material>> bounce_variants;
  std::unique_ptr<ShaderProgram> primitive_id_program;          // fragment path
  std::unique_ptr<ShaderProgram> primitive_id_compute_program;  // tile path
  GFXAPI::Texture* fallback_envmap = nullptr;                   // "FallbackEnvMap"
  std::unique_ptr<GFXAPI::Framebuffer> framebuffer;             // "raytracer_raytrace"
  RaytraceScene* scene = nullptr;                               // the run's shared record
  std::string resolved_envmap;  // the environment the last frame sampled ("FallbackEnvMap" without one)
  std::string statistics;       // the last frame's entry and material counts (SetStatistics); "" before

  // Declared after the materials, so they go before the materials they name.
  Cvar scale, grid_size, reflections, transparencies, primary_trace_range, secondary_trace_range,
      start_surface_distance, roughness_clamp, max_bounces, material_raytrace, envmap, reflection_gradient,
      render_debug, render_debug_bounce, voxelization_method, info, primary_ray_fresnel, reflection_subsampling,
      transparency_subsampling, refine_reflection_subsampling, refine_transparency_subsampling, enabled,
      use_compute, use_legacy_codepath;

 private:
  void RegisterVariables();

  CvarTreeNode node_;
  bool compile_error_logged_ = false;
  std::vector<const Material*> refused_materials_;  // draw-path materials whose refusal was logged
};

// "max bounces" truncated and clamped to 2 .. 6.
int32_t raytracer_clamp_max_bounces(const raytracerfx& tracer);

// "RTSetupBuffer" for the tracer and camera: mode -1 (plain); the reflection filling
// writes mode 33 and 1 at byte 228, the transparency filling mode 32 and 0. The render
// settings come from the current scene player (defaults without one), the size is the
// internal render size.
void rt_setup_fill(RTSetup& out, const raytracerfx& tracer, const Camera& camera);
void rt_setup_fill_reflection(RTSetup& out, const raytracerfx& tracer, const Camera& camera);
void rt_setup_fill_transparency(RTSetup& out, const raytracerfx& tracer, const Camera& camera);
// "TransformParamsBuffer" as the tracer's passes bind it: identity item, the camera's
// view, projection, world matrix and position.
void raytracer_transform_fill(TransformParams& out, const Camera& camera);

// Installs the factory in the type table.
void raytracer_register_type();
