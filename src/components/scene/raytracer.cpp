/*
 * Builds and owns what the ray tracer draws with. One set of textures and pass programs serves all
 * tracers, while each component keeps its own materials, primitive-id programs and variables.
 * Create first makes sure the pass programs exist, then the constructor clones the materials,
 * makes the shared textures if there are none and registers the variables. ApplyVariables derives
 * one material per bounce count and the glass material from the trace material, and
 * ReadyDrawPathMaterial decides whether such a material can be drawn yet. Process only queues an
 * item whose callback runs RenderFrame. A release callback clears the shared state so that later
 * creations build it again.
 */
#include "components/scene/raytracer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "components/scene/sceneplayer.h"
#include "engine/api/command_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image/image.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "engine/core/component_registry.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/frame/scene_driver.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/raytrace_outputs.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "system/app_state.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

// The raytrace member doubles as the flag that the whole set exists: create_shared_textures
// returns early while it is non-null.
RaytracerSharedTextures RaytracerTextures;

namespace {

constexpr uint32_t kFallbackEnvMapSize = 2;

// Serves both as the name of the root material to clone and as the fallback text in compile
// warnings.
constexpr const char* kTraceRoot = "raytrace_simple";
constexpr const char* kPrimitiveIdVertex = "shaders/materials/raytrace_simple.vsh";
constexpr const char* kPrimitiveIdFragment = "shaders/materials/raytrace_primitive_id.fsh";
constexpr const char* kPrimitiveIdCompute = "shaders/materials/raytrace_primitive_id_from_dispatch_buffer.comp";

// The defines every primitive-id program is built with.
ShaderDefines primitive_id_defines() {
  // Returned by value, so the constructor can add its compute-only defines without changing what
  // the fragment program is built with.
  return {{"MATERIAL_PROPERTIES_BINDING", "1"},
          {"LIGHT_PROPERTIES_BINDING", "1"},
          {"RAYTRACE_PASS", "1"},
          {"PROXY_PASS_STENCIL_PRIMID", "1"},
          {"MAX_BOUNCES", "1"}};
}

// A clone of the named root, or null (findRootMaterial logs the missing root).
std::unique_ptr<Material> clone_root(const char* root_name) {
  Material* root = findRootMaterial(root_name);
  return root ? Material::CloneFromRoot(root) : nullptr;
}

// True only after a setup in which the generation program was built. The shared release sets it
// back, which makes the next Create run the setups again.
bool ProgramsReady = false;

}  // namespace

// Clears the textures, the pass programs and the ready flag together. Leaving the flag set would
// make Create skip the setups after their programs are gone.
void raytracer_release_shared() {
  RaytracerSharedTextures& t = RaytracerTextures;
  for (GFXAPI::Texture** texture : {&t.raytrace, &t.glass_reflection, &t.composite, &t.hit_reflection,
                                    &t.hit_reflection_debug, &t.hit_transparency, &t.hit_transparency_debug,
                                    &t.shaded_reflection, &t.shaded_transparency}) {
    // Entries may already be null, since the callback can be registered before any texture is
    // made, so this relies on txtRelease accepting null.
    txtRelease(*texture);
    *texture = nullptr;
  }
  // This struct holds copies of four of the pointers released above; without the reset they would
  // dangle.
  RaytraceOutputs = RaytraceOutputImages{};
  raytraceRelease();
  raytraceDrawIndirectRelease();
  ProgramsReady = false;
}

namespace {

// The textures and pass programs every ray tracer shares go with the device; the
// class's set releases them (once registered, at every device reset).
void register_shared_release() {
  // The initialiser of a function-local static runs once, so the callback is added a single time
  // although two functions call this. It stays registered after a release.
  static const bool registered = [] {
    component_program_set("raytracerfx").OnRelease(raytracer_release_shared);
    return true;
  }();
  (void)registered;
}

// A full-size texture cleared to the given bits; "no hit" for hit records.
GFXAPI::Texture* full_size(const std::string& name, GFXAPI::ImageType type, const uint32_t clear_bits[4]) {
  // The internal render size every full-size target has.
  const uint32_t width = static_cast<uint32_t>(RenderSize.width);
  const uint32_t height = static_cast<uint32_t>(RenderSize.height);
  GFXAPI::Texture* texture = txtCreate(name, GFXAPI::TEXTURE_KIND_2D, width, height, type);
  if (!texture) return nullptr;
  float colour[4];
  // Copies bits instead of converting values: 0xFFFFFFFF must arrive as that pattern, whereas a
  // conversion to float would give 4294967296.0, stored as 0x4F800000.
  std::memcpy(colour, clear_bits, sizeof(colour));
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  txtClear(ctx, texture->id, 0, colour);
  ctx.EndRender();
  return texture;
}

// The first tracer creates the set, and its name prefixes six of the textures; later tracers reuse
// them whatever their own name is.
void create_shared_textures(const std::string& first_name) {
  RaytracerSharedTextures& t = RaytracerTextures;
  if (t.raytrace) return;
  const uint32_t zero[4] = {0, 0, 0, 0};
  // The marker is the fourth channel with all bits set. It is used with the 32-bit float format,
  // whose channels are wide enough for the full pattern.
  const uint32_t no_hit[4] = {0, 0, 0, 0xFFFFFFFFu};
  t.raytrace = full_size("raytrace", GFXAPI::IMG_RGBA16F, zero);
  t.glass_reflection = full_size("raytrace_glass_reflection", GFXAPI::IMG_RGBA16F, zero);
  t.composite = full_size("raytrace_composite", GFXAPI::IMG_RGBA16F, zero);
  t.hit_reflection = full_size(first_name + ":hitDirectionPrimitiveIDReflection", GFXAPI::IMG_RGBA32F, no_hit);
  t.hit_reflection_debug = full_size(first_name + ":hitDirectionPrimitiveIDReflectionDebug", GFXAPI::IMG_RGBA8, zero);
  t.hit_transparency = full_size(first_name + ":hitDirectionPrimitiveIDTransparency", GFXAPI::IMG_RGBA32F, no_hit);
  t.hit_transparency_debug =
      full_size(first_name + ":hitDirectionPrimitiveIDTransparencyDebug", GFXAPI::IMG_RGBA8, zero);
  t.shaded_reflection = full_size(first_name + ":shadedReflection", GFXAPI::IMG_RGBA16F, zero);
  t.shaded_transparency = full_size(first_name + ":shadedTransparency", GFXAPI::IMG_RGBA16F, zero);
  // These are borrowed pointers: RaytracerTextures stays the owner, and the shared release clears
  // both.
  RaytraceOutputs.hit_reflection = t.hit_reflection;
  RaytraceOutputs.hit_transparency = t.hit_transparency;
  RaytraceOutputs.shaded_reflection = t.shaded_reflection;
  RaytraceOutputs.shaded_transparency = t.shaded_transparency;
  register_shared_release();
}

// "FallbackEnvMap": every face cleared to 0.
GFXAPI::Texture* create_fallback_envmap() {
  GFXAPI::Texture* texture = txtCreate("FallbackEnvMap", GFXAPI::TEXTURE_KIND_CUBE, kFallbackEnvMapSize,
                                       kFallbackEnvMapSize, GFXAPI::IMG_RGBA16F);
  if (!texture) return nullptr;
  GFXAPI::ImagePtr zero = imgCreate(kFallbackEnvMapSize, kFallbackEnvMapSize, GFXAPI::IMG_RGBA16F);
  if (zero)
    for (int32_t face = 0; face < texture->layers; ++face) txtUpload(texture, zero.get(), face);
  return texture;
}

// The two texts that name a failed program's fragment stage (or the program).
void stage_names(const ShaderProgram* program, std::string& file, std::string& name) {
  // Three cases: a fragment stage gives its path and name, a program without one gives its own
  // name plus the root name, and a null program gives the root name twice.
  const ShaderStage* stage = program && program->fragment ? program->fragment.get() : nullptr;
  file = stage ? stage->path : (program ? program->name : std::string(kTraceRoot));
  name = stage ? stage->name : std::string(kTraceRoot);
}

}  // namespace

// Returns whether tracers can be created. Success is remembered, so later calls cost one test; a
// failure is not, so each later call repeats the setups.
bool raytracer_init_programs() {
  if (ProgramsReady) return true;
  // The partitioning's programs come first; the passes set up after it do not depend on them.
  rtPartitionSetup();
  const bool generation_exists = raytraceDrawIndirectSetup();
  raytraceSetup();
  if (!generation_exists) {
    // Tried again at the next call: the generation program is rebuilt then.
    raytraceDrawIndirectRelease();
    return false;
  }
  // Set only past the failure return above, so a true flag implies that the generation program
  // exists.
  ProgramsReady = true;
  register_shared_release();
  return true;
}

// Gives null instead of a component when the pass programs are not ready, so callers must check
// the result.
EngineComponent* raytracerfx::Create(const std::string& name) {
  if (!raytracer_init_programs()) return nullptr;
  return new raytracerfx(name);
}

// Stores the factory pointer only; no program is built until the first Create.
void raytracer_register_type() { ComponentTypeRegistry[raytracerfx::kTypeIndex].factory = raytracerfx::Create; }

void raytracerfx::SetStatistics(raytracerfx* tracer, int32_t material_count) {
  if (!tracer) return;
  // The frame's partitioning has not run yet when the player hands the count: the
  // entries are those of the last frame, moved aside when this one began.
  const uint32_t entries = tracer->scene ? tracer->scene->previous_entry_count : 0;
  // With 120 entries and 8 materials the text reads "entities:120 materials:8"; a tracer without a
  // scene reports 0 entities.
  tracer->statistics = fmt::format("entities:{0} materials:{1}", entries, material_count);
}

void raytracerfx::PartitionGeometry(raytracerfx* tracer, RaytraceScene* scene, Timestep) {
  if (!tracer || !scene) return;
  RtPartitionStageSettings settings;
  // Switches are stored as floats, so 0.5 is the threshold between off and on. The stage is
  // recorded below even when off, with the flag passed along in the settings.
  settings.enabled = tracer->enabled.value[0] > 0.5f;
  // The cast truncates: 1.9 becomes 1 and is not conservative, 2.0 is. In the registered range of
  // 0 to 2 only the top value, which is the default, selects it.
  settings.conservative = static_cast<int32_t>(tracer->voxelization_method.value[0]) >= 2;
  // The face-list header read back by an earlier frame's stage.
  rt_partition_report_overflow(*scene);
  GFXAPI::ScopedPlainContext ctx;
  rtPartitionRecord(ctx, {scene, settings});
}

raytracerfx::raytracerfx(const std::string& name) : EngineComponent(kTypeIndex, name), node_(name, nullptr) {
  {
    ScopedCvarBranch branch(&node_);
    // Must come before RegisterVariables, which registers the raw pointer of this material. It is
    // null when the root is missing, and the methods below test for that.
    trace_material = clone_root(kTraceRoot);
    // A plain clone for now; ApplyVariables replaces it with one that has the glass defines.
    glass_reflection_material = clone_root(kTraceRoot);

    primitive_id_program = shaderBuildProgramVF(kPrimitiveIdVertex, kPrimitiveIdFragment, primitive_id_defines());
    ShaderDefines compute_defines = primitive_id_defines();
    compute_defines["SYS_WAVE_SIZE_32"] = "1";
    compute_defines["TILE_SIZE"] = "64";
    // The group size depends on the device's traits, so it is passed to the shader as text at
    // build time instead of being fixed there.
    compute_defines[kRtTraceGroupSizeDefine] = std::to_string(rt_trace_compute_group_size(vulkanState().traits));
    primitive_id_compute_program = shaderBuildCompute(kPrimitiveIdCompute, compute_defines);

    framebuffer = fbCreate("raytracer_raytrace");
    create_shared_textures(name);
    scene = raytrace_scene_get_or_create();
    fallback_envmap = create_fallback_envmap();
    RegisterVariables();
  }
  node_.owner = this;
}

raytracerfx::~raytracerfx() {
  // Only the cube map made by this component is released here. The shared textures and the scene
  // may still serve other tracers.
  txtRelease(fallback_envmap);
  fallback_envmap = nullptr;
}

void raytracerfx::RegisterVariables() {
  CvarTreeRegisterFloat(&scale, "scale", 1.0f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&grid_size, "grid size", 0.25f, 0.0f, 10.0f);
  CvarTreeRegisterBool(&reflections, "reflections", 1.0f);
  CvarTreeRegisterBool(&transparencies, "transparencies", 1.0f);
  CvarTreeRegisterFloat(&primary_trace_range, "primary trace range", 1000.0f, 50.0f, 5000.0f);
  CvarTreeRegisterFloat(&secondary_trace_range, "secondary trace range", 1000.0f, 50.0f, 5000.0f);
  CvarTreeRegisterFloat(&start_surface_distance, "start surface distance", 7.5f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&roughness_clamp, "roughness clamp", 0.0f, 0.0f, 1.0f);
  // Registered without a range, unlike the float variables, which is why readers go through
  // raytracer_clamp_max_bounces.
  CvarTreeRegisterInt(&max_bounces, "max bounces", 4);
  CvarTreeRegisterMaterial(&material_raytrace, "material_raytrace", trace_material.get());
  CvarTreeRegisterResource(&envmap, "envmap", "env_texture::default", 2);
  CvarTreeRegisterResource(&reflection_gradient, "Reflection Gradient", "", 19);
  CvarTreeRegisterFloat(&render_debug, "render_debug", 0.0f, 0.0f, 2.0f);
  CvarTreeRegisterBool(&render_debug_bounce, "render_debug_bounce", 0.0f);
  CvarTreeRegisterFloat(&voxelization_method, "voxelization_method", 2.0f, 0.0f, 2.0f);
  CvarTreeRegisterFloat(&info, "info", 0.0f, 0.0f, 0.0f);
  CvarTreeRegisterBool(&primary_ray_fresnel, "primary ray fresnel", 1.0f);
  CvarTreeRegisterInt(&reflection_subsampling, "reflection subsampling", 0);
  CvarTreeRegisterInt(&transparency_subsampling, "transparency subsampling", 0);
  CvarTreeRegisterBool(&refine_reflection_subsampling, "refine reflection subsampling", 1.0f);
  CvarTreeRegisterBool(&refine_transparency_subsampling, "refine transparency subsampling", 1.0f);
  CvarTreeRegisterBool(&enabled, "enabled", 1.0f);
  CvarTreeRegisterBool(&use_compute, "use compute", 1.0f);
  CvarTreeRegisterBool(&use_legacy_codepath, "use legacy codepath", 1.0f);

  info.unsaved = true;
  for (Cvar* keyframed : {&primary_ray_fresnel, &start_surface_distance, &reflection_subsampling,
                          &transparency_subsampling})
    keyframed->keyframeable = true;
  // Changes the label only; the variable stays registered under "primary ray fresnel".
  primary_ray_fresnel.label = "primary ray glass reflections";
}

int32_t raytracer_clamp_max_bounces(const raytracerfx& tracer) {
  // Truncates first, so 4.9 counts as 4. Both bounds are inclusive and match the loop in
  // ApplyVariables, so a clamped count falls on a variant that loop tries to make.
  const int32_t bounces = static_cast<int32_t>(tracer.max_bounces.value[0]);
  return std::clamp(bounces, raytracerfx::kMinBounces, raytracerfx::kMaxBounces);
}

// Returns the cached variant for the count or makes it on demand. Failures are not cached, so a
// later call tries again once the trace material compiles.
Material* raytracerfx::get_material_for_max_bounces(int32_t bounces) {
  if (auto found = bounce_variants.find(bounces); found != bounce_variants.end()) return found->second.get();
  if (!trace_material) return nullptr;
  // A trace material that does not compile gives no variant: a clone would fail alike.
  if (!trace_material->GetProgram(Renderer::Deferred)) {
    // Logged once per component, since ApplyVariables alone asks for every bounce count in a row
    // and each would repeat the same warning.
    if (!compile_error_logged_) {
      std::string file, stage;
      stage_names(trace_material->pass_program, file, stage);
      LOG_WARNING("Compilation error in %s:%s", file.c_str(), stage.c_str());
      compile_error_logged_ = true;
    }
    return nullptr;
  }
  std::unique_ptr<Material> variant = Material::CloneFromRoot(trace_material.get());
  if (!variant) return nullptr;
  if (ShaderProgram* program = variant->pass_program) {
    program->defines["PROXY_PASS_STENCIL_PRIMID"] = "1";
    program->defines["MAX_BOUNCES"] = std::to_string(bounces);
  }
  // New defines have no effect on stages already built, so a rebuild is requested. Until it has
  // run, the variant may still carry the trace material's stages, which ReadyDrawPathMaterial
  // detects.
  variant->rebuild_countdown = 1;
  // Taken before the move below, which leaves variant null.
  Material* made = variant.get();
  bounce_variants[bounces] = std::move(variant);
  return made;
}

Material* raytracerfx::ReadyDrawPathMaterial(Material* material) {
  if (!material) return nullptr;
  ShaderProgram* program = material->GetProgram(Renderer::Deferred);
  // A failed rebuild keeps the stages a program had; for a clone that never built with
  // its own defines those are the plain trace material's.
  const ShaderProgram* plain = trace_material ? trace_material->pass_program : nullptr;
  // Sharing the very same fragment stage object with the trace material means the clone's defines
  // were never compiled in. The trace material itself passes, because its program equals plain.
  const bool never_built = program && plain && program != plain && program->fragment &&
                           program->fragment == plain->fragment;
  if (program && !never_built) return material;
  // The list only limits logging to one warning per material. A refused material is tested afresh
  // on each call and is returned as soon as its rebuild succeeds.
  if (std::find(refused_materials_.begin(), refused_materials_.end(), material) == refused_materials_.end()) {
    refused_materials_.push_back(material);
    std::string file, stage;
    stage_names(material->pass_program, file, stage);
    LOG_WARNING("Compilation error in %s:%s", file.c_str(), stage.c_str());
  }
  return nullptr;
}

void raytracerfx::ApplyVariables() {
  // Called for its effect of filling the cache; variants that already exist are kept, while the
  // glass material below is replaced every time.
  for (int32_t bounces = kMinBounces; bounces <= kMaxBounces; ++bounces) get_material_for_max_bounces(bounces);
  if (!trace_material) return;
  // The replaced glass material's refusal goes with it (a new one may take its address).
  refused_materials_.erase(
      std::remove(refused_materials_.begin(), refused_materials_.end(), glass_reflection_material.get()),
      refused_materials_.end());
  // The assignment destroys the previous glass material, so raw pointers to it must not be kept
  // across this call. The erase above has to run first because it needs the old address.
  glass_reflection_material = Material::CloneFromRoot(trace_material.get());
  if (ShaderProgram* program = glass_reflection_material ? glass_reflection_material->pass_program : nullptr) {
    program->defines["PROXY_PASS_STENCIL_PRIMID"] = "1";
    program->defines["GLASS_REFLECTION_PASS"] = "1";
  }
  if (glass_reflection_material) glass_reflection_material->rebuild_countdown = 1;
}

void raytracerfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  // The callback captures this, so the component must stay alive until the frame's items have run.
  // It uses the timestep handed to it at draw time, not the one given to Process.
  push_component_item(lists, this, matIdentity(),
                      [this](Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep) {
                        RenderFrame(camera, matrix, pass, timestep);
                      });
}

