#include "components/framework/evaluate_modifier_factor.h"

#include <tsl/robin_set.h>

#include <map>
#include <memory>
#include <utility>

#include "components/framework/hooks.h"
#include "components/framework/instancing_modifier_program.h"
#include "components/framework/modifier_injection.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timing.h"
#include "engine/api/sampler.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/gradient.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"
#include "system/log.h"

namespace {

// Keyed by (transform text, params text): the two texts side by side, so no pair of
// texts can stand for another whose concatenation is the same.
using ProgramKey = std::pair<std::string, std::string>;

struct ProgramCache {
  std::map<ProgramKey, std::unique_ptr<ShaderProgram>> programs;
  size_t builds = 0;
  // Geometries (by their header buffer's id) already reported for lacking Custom0, so a
  // caller that keeps calling every frame logs once.
  tsl::robin_set<int32_t> refused;
};

// Made on first use and kept to the end of the process: the programs stay registered for
// hot reload as long as anything may call, and nothing is destroyed after the watcher.
ProgramCache& cache() {
  static ProgramCache* c = new ProgramCache();
  return *c;
}

}  // namespace

ShaderProgram* evaluate_modifier_factor_program_for(const ModifierCodeBlock& code) {
  ProgramCache& c = cache();
  ProgramKey key(code.transform, code.params);
  auto found = c.programs.find(key);
  if (found != c.programs.end()) return found->second.get();
  const ShaderDefines defines = {{"GPU_THREADS_COUNT", kEvaluateAndStoreThreads},
                                 {"INLINE_MODIFIERS_PARAMS_BLOCK", code.params},
                                 {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", code.transform}};
  ++c.builds;
  // Kept whatever came of it: a failed program stays under its key and is not built again.
  std::unique_ptr<ShaderProgram> built = shaderBuildCompute(kEvaluateAndStoreTemplate, defines);
  ShaderProgram* program = built.get();
  c.programs.emplace(std::move(key), std::move(built));
  return program;
}

namespace {

// A geometry the pass must not write: one without a Custom0 attribute of its own.
bool refuse_without_custom0(const GeometryInformation& geometry) {
  if (geomFindAttributeIndex(&geometry, "VTXCustom0") != -1) return false;
  const int32_t id = geometry.header ? geometry.header->id : 0;
  if (cache().refused.insert(id).second) {
    std::string attributes;
    for (const VertexAttribute& attribute : geometry.attributes)
      attributes += (attributes.empty() ? "" : ", ") + attribute.name;
    LOG_ERROR("Geometry %d (%u vertices; attributes: %s) has no VTXCustom0 attribute: the modifier factor is not "
              "evaluated for it",
              id, geometry.vertex_count, attributes.c_str());
  }
  return true;
}

// The shared lookup textures that factors may sample (curves, gradients).
TextureBindingMap shared_textures() {
  TextureBindingMap textures;
  if (!curveGetTexture()) curveUploadTexture();
  if (!gradientGetTexture()) gradientBakeTexture({});
  if (const GFXAPI::Texture* curves = curveGetTexture())
    textures[kCurveTextureName] = TextureBinding::SampledMip0(curves, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  if (const GFXAPI::Texture* gradients = gradientGetTexture())
    textures[kGradientTextureName] = TextureBinding::SampledMip0(gradients, GFXAPI::SAMPLER_NEAREST_CLAMP_MIP0);
  return textures;
}

}  // namespace

void EvaluateAndStoreModifierFactor(GeometryInformation* geometry, const ModifierCodeBlock& code) {
  if (!geometry || refuse_without_custom0(*geometry)) return;
  ShaderProgram* program = evaluate_modifier_factor_program_for(code);

  GFXAPI::CommandContext ctx;
  if (ctx.BeginRenderCompute(program)) {
    GpuQueryScope scope;
    scope.BeginStandalone(kEvaluateAndStoreScope, false);
    BufferBindingMap storage;
    BufferBindingMap& bindings = buffer_bindings_create(storage);
    buffer_bindings_add_geometry_prefixed(geometry, bindings, "In");
    buffer_bindings_add_modifier_bindings(bindings, &code);
    // Mesh proximity factors read the ray-traced scene: the frame's, else the empty
    // stand-in (they then measure nothing).
    if (modifier_code_reads_raytrace_scene(code)) {
      const auto scene_of = FrameworkHooks().instancing_raytrace_scene;
      const RaytraceScene* scene = scene_of ? scene_of() : nullptr;
      buffer_bindings_add_raytrace_scene(bindings, scene ? scene : raytrace_scene_stand_in());
    }
    const uint32_t params[4] = {0, 0, 0, 0};
    bindings[kEvaluateAndStoreParamsBinding] = BufferBinding::CpuData(params, sizeof(params));
    ctx.BindBuffers(bindings);
    ctx.BindTextures(shared_textures());
    ctx.Dispatch(kEvaluateAndStoreGroups, 1, 1);
    ctx.BarrierBoundResources();
    bindings.clear();
    scope.End();
  }
  ctx.EndRender();
}

std::string EvaluateAndStoreModifierFactorFailure(const ModifierCodeBlock& code) {
  const ShaderProgram* program = evaluate_modifier_factor_program(code.transform, code.params);
  if (!program || !program->failed) return {};
  const ShaderStage* stage = program->compute.get();
  return stage && !stage->reflection.messages.empty() ? stage->reflection.messages.front()
                                                      : std::string(kModifierProgramNotExecuted);
}

const ShaderProgram* evaluate_modifier_factor_program(const std::string& transform, const std::string& params) {
  const ProgramCache& c = cache();
  auto found = c.programs.find(ProgramKey(transform, params));
  return found == c.programs.end() ? nullptr : found->second.get();
}

size_t evaluate_modifier_factor_program_count() { return cache().programs.size(); }
size_t evaluate_modifier_factor_build_count() { return cache().builds; }

void evaluate_modifier_factor_reset_for_tests() {
  ProgramCache& c = cache();
  c.programs.clear();
  c.builds = 0;
  c.refused.clear();
}
