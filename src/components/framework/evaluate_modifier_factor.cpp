#include "components/framework/evaluate_modifier_factor.h"

#include <tsl/robin_set.h>

#include <string>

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
#include "engine/renderer/component_kit/component_programs.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/raytrace/raytrace_scene_stand_in.h"
#include "system/log.h"

namespace {

// Geometries (by their header buffer's id) already reported for lacking Custom0, so a
// caller that keeps calling every frame logs once.
tsl::robin_set<int32_t>& refused() {
  static auto* ids = new tsl::robin_set<int32_t>();
  return *ids;
}

// One set for the pass: its programs are the variants of one template, keyed by the
// define map that carries the two texts (so no two pairs of texts share a program).
ComponentProgramSet& programs() {
  static ComponentProgramSet& set = component_program_set(kEvaluateAndStoreScope);
  return set;
}

// The builds made since the last reset for tests (a variant is built once per key).
size_t& builds() {
  static size_t count = 0;
  return count;
}

ShaderDefines program_defines(const std::string& transform, const std::string& params) {
  return {{"GPU_THREADS_COUNT", kEvaluateAndStoreThreads},
          {"INLINE_MODIFIERS_PARAMS_BLOCK", params},
          {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", transform}};
}

}  // namespace

ShaderProgram* evaluate_modifier_factor_program_for(const ModifierCodeBlock& code) {
  // Kept whatever came of it: a failed program stays under its key and is not built again.
  auto build = [](const ShaderDefines& defines) {
    ++builds();
    return shaderBuildCompute(kEvaluateAndStoreTemplate, defines);
  };
  return programs().Variant(kEvaluateAndStoreTemplate, build, program_defines(code.transform, code.params));
}

namespace {

// A geometry the pass must not write: one without a Custom0 attribute of its own.
bool refuse_without_custom0(const GeometryInformation& geometry) {
  if (geomFindAttributeIndex(&geometry, "VTXCustom0") != -1) return false;
  const int32_t id = geometry.header ? geometry.header->id : 0;
  if (refused().insert(id).second) {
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
    // What reads Custom0 next binds the geometry's buffers: the binds order it after this.
    ctx.Dispatch(kEvaluateAndStoreGroups, 1, 1);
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
  return programs().Find(kEvaluateAndStoreTemplate, program_defines(transform, params));
}

size_t evaluate_modifier_factor_program_count() { return programs().ProgramCount(); }
size_t evaluate_modifier_factor_build_count() { return builds(); }

void evaluate_modifier_factor_reset_for_tests() {
  programs().Release();
  builds() = 0;
  refused().clear();
}
