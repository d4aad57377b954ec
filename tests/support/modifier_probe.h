#pragma once
// The modifier probe: runs modifier code on lavapipe over a handful of elements and
// hands back what it computed, so a test compares it with a C++ reference.
// - The probe's compute template holds the markers every consumer of modifier code
//   has (INLINE_MODIFIERS_PARAMS_BLOCK, INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK) and
//   includes the real assets/shaders (linked into the scratch asset folder), so the code
//   runs against the real includes, structures and helpers.
// - Per element it reads a ProbeElement (position, normal, colour, uv0/uv1, Custom0
//   word, incoming factor, element and instance ids, particle age, lifetime and
//   generation), seeds `vtx_input`, `modifier_factor` (modifier_factor_seed, then every
//   element field) and `cs_transforms` (the given model and instance matrices, the
//   model's affine inverse), runs the block's transform text and writes a ProbeResult:
//   the factor, the factor's position and the vertex as the code left them.
// - The code comes as a ModifierCodeBlock that collect_modifier_code (or the
//   factor-only collector) built from real outputs: probe_links turns output pins into
//   the links the collectors take. The block's bindings are bound with the shared chain
//   (buffer_bindings_create), and the curve and gradient textures when they exist.
// - Frame material table: a test that sets probe_defines_ to hold
//   MATERIAL_PROPERTIES_BINDING gets the table ("MaterialPropertiesDataBuffer", after
//   deferredUploadMaterials) and its texture list ("material_textures") bound as the
//   renderers bind them.
// - Extra buffers: probe_bindings_ are bound besides (the ray-traced scene's buffers for
//   factors that read it, ...).
// - Stage: a snippet with stage branches can be run as its vertex or fragment variant
//   (SHADER_TYPE_VERTEX / SHADER_TYPE_FRAGMENT defined besides the compute stage's own).
// - Element counts stay small (a few dozen): one dispatch, read back at once.
// Use: derive a fixture from ModifierProbeTest; main thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/api/texture.h"
#include "engine/core/engine_component.h"
#include "engine/core/gradient.h"
#include "engine/core/math.h"
#include "engine/renderer/buffer_bindings.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/materials/material_binding.h"
#include "engine/renderer/modifier_code_block.h"
#include "support/gpu_buffer_readback.h"
#include "support/shader_scratch_vulkan.h"
#include "support/test_dirs.h"

namespace testsupport {

// One element as the probe reads it (std430, 96 bytes).
struct ProbeElement {
  float position[4] = {0, 0, 0, 1};
  float normal[4] = {0, 0, 1, 0};
  float color[4] = {1, 1, 1, 1};
  float uv[4] = {0, 0, 0, 0};  // uv0 in xy, uv1 in zw
  int32_t element_id = 0;
  int32_t instance_id = 0;
  int32_t particle_generation = 0;
  uint32_t custom0 = 0;  // the Custom0 word
  float factor = 1.0f;   // the incoming factor
  float particle_age = 0.0f;
  float particle_lifetime = 0.0f;
  float pad = 0.0f;
};
static_assert(sizeof(ProbeElement) == 96);

// What the code left (std430, 80 bytes).
struct ProbeResult {
  float position[3];  // modifier_factor.position
  float factor;       // modifier_factor.factor
  float vertex_pos[4];
  float vertex_normal[4];
  float vertex_color[4];
  float vertex_uv[4];
};
static_assert(sizeof(ProbeResult) == 80);

enum class ProbeStage { Compute, Vertex, Fragment };

inline constexpr const char* kModifierProbePath = "tests/modifier_probe.comp";

inline constexpr const char* kModifierProbeTemplate = R"(#version 460
#include <shaders/materials/commons.glsl>
layout (local_size_x = 64) in;

struct ProbeElement
{
	vec4 position;
	vec4 normal;
	vec4 color;
	vec4 uv;
	ivec4 ids;       // element id, instance id, particle generation, Custom0 word
	vec4 values;     // incoming factor, particle age, particle lifetime
};
struct ProbeResult
{
	vec4 factor_position;  // position in xyz, factor in w
	vec4 vertex_pos;
	vec4 vertex_normal;
	vec4 vertex_color;
	vec4 vertex_uv;
};
layout (std430) readonly buffer ProbeElements { ProbeElement probe_elements[]; };
layout (std430) writeonly buffer ProbeResults { ProbeResult probe_results[]; };
layout (std140, row_major) uniform ProbeParams
{
	mat4 probe_local_to_model;
	mat4 probe_local_to_instance;
	uint probe_element_count;
};
layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};

VertexInput vtx_input;
ModifierFactor modifier_factor;
CoordinateSystemTrasforms cs_transforms;

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (id >= probe_element_count)
		return;
	ProbeElement e = probe_elements[id];
	cs_transforms.mat_local_to_model = probe_local_to_model;
	cs_transforms.mat_local_to_instance = probe_local_to_instance;
	cs_transforms.mat_local_to_model_inv = mat_inverse_affine(probe_local_to_model);
	vtx_input.pos = e.position.xyz;
	vtx_input.normal = e.normal.xyz;
	vtx_input.color = e.color;
	vtx_input.uv0 = e.uv.xy;
	vtx_input.uv1 = e.uv.zw;
	vtx_input.vLocalPos = vec4(e.position.xyz, 1.0);
	vtx_input.vCameraRelativeWorldPos = vector_transform_by_mat43(e.position.xyz,
		mat_mul_affine(probe_local_to_instance, probe_local_to_model)).xyz - transform_params.vCameraPosition;
	modifier_factor = modifier_factor_seed(e.position.xyz, e.ids.x);
	modifier_factor.factor = e.values.x;
	modifier_factor.instance_id = e.ids.y;
	modifier_factor.normal = e.normal.xyz;
	modifier_factor.color = e.color;
	modifier_factor.custom = intBitsToFloat(e.ids.w);
	modifier_factor.particle_age = e.values.y;
	modifier_factor.particle_lifetime = e.values.z;
	modifier_factor.particle_generation = e.ids.z;
	{
#inline <INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	}
	ProbeResult r;
	r.factor_position = vec4(modifier_factor.position, modifier_factor.factor);
	r.vertex_pos = vec4(vtx_input.pos, 1.0);
	r.vertex_normal = vec4(vtx_input.normal, 0.0);
	r.vertex_color = vtx_input.color;
	r.vertex_uv = vec4(vtx_input.uv0, vtx_input.uv1);
	probe_results[id] = r;
}
)";

// The links collect_modifier_code takes, from output pins (null pins give null links).
inline std::vector<ModifierLink> probe_links(const std::vector<const OutputPin*>& outputs) {
  std::vector<ModifierLink> links;
  for (const OutputPin* pin : outputs) {
    ModifierLink link;
    if (pin) {
      link.pin_type = pin->type;
      link.value = pin->value;
      link.output_name = pin->name;
    }
    links.push_back(link);
  }
  return links;
}

// What a probe run binds and builds besides the block: extra defines and buffers.
struct ProbeExtras {
  ShaderDefines defines;
  BufferBindingMap bindings;
};

// Runs the block's code over the elements with the probe template (kModifierProbePath
// under the asset folder, written by write_modifier_probe_template). Empty (and a test
// failure) when the program does not build or a buffer cannot be made. The element and
// result buffers live until the call returns.
inline std::vector<ProbeResult> run_modifier_probe(const ModifierCodeBlock& block,
                                                   const std::vector<ProbeElement>& elements,
                                                   const Matrix& local_to_model, const Matrix& local_to_instance,
                                                   ProbeStage stage, const ProbeExtras& extras) {
  if (elements.empty()) return {};
  ShaderDefines defines = {{"INLINE_MODIFIERS_PARAMS_BLOCK", block.params},
                           {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}};
  if (stage == ProbeStage::Vertex) defines["SHADER_TYPE_VERTEX"] = "1";
  if (stage == ProbeStage::Fragment) defines["SHADER_TYPE_FRAGMENT"] = "1";
  for (const auto& [name, value] : extras.defines) defines[name] = value;
  std::unique_ptr<ShaderProgram> program = shaderBuildCompute(kModifierProbePath, defines);
  EXPECT_TRUE(program && program->failed == 0u) << "the probe program did not build";
  if (!program || program->failed) return {};

  const uint32_t count = static_cast<uint32_t>(elements.size());
  GpuBuffer* input = gpubufferCreate("ProbeElements", count * sizeof(ProbeElement));
  GpuBuffer* output = gpubufferCreate("ProbeResults", count * sizeof(ProbeResult));
  EXPECT_TRUE(input && output);
  std::vector<ProbeResult> results;
  if (input && output) {
    gpubufferUploadNow(input, 0, input->size, elements.data());
    struct {
      Matrix local_to_model;
      Matrix local_to_instance;
      uint32_t count;
      uint32_t pad[3];
    } params{local_to_model, local_to_instance, count, {0, 0, 0}};
    uint8_t transform_params[544] = {};  // the camera at the origin

    BufferBindingMap storage;
    BufferBindingMap bindings = buffer_bindings_build(buffer_bindings_add_modifier_bindings(
        buffer_bindings_create(storage), &block));
    bindings["ProbeElements"] = BufferBinding::Whole(input);
    bindings["ProbeResults"] = BufferBinding::Whole(output);
    bindings["ProbeParams"] = BufferBinding::CpuData(&params, sizeof(params));
    bindings["TransformParamsBuffer"] = BufferBinding::CpuData(transform_params, sizeof(transform_params));
    for (const auto& [name, binding] : extras.bindings) bindings[name] = binding;
    TextureBindingMap textures;
    if (const GFXAPI::Texture* curves = curveGetTexture()) textures[kCurveTextureName] = TextureBinding::SampledMip0(curves, 0);
    if (const GFXAPI::Texture* gradients = gradientGetTexture())
      textures[kGradientTextureName] = TextureBinding::SampledMip0(gradients, 0);
    {
      GFXAPI::CommandContext ctx;
      EXPECT_TRUE(ctx.BeginRenderCompute(program.get()));
      ctx.BindBuffers(bindings);
      ctx.BindTextures(textures);
      BindMaterialTextures(ctx, FrameMaterialTextures);
      ctx.Dispatch((count + 63) / 64, 1, 1);
      ctx.BarrierBoundResources();
      ctx.EndRender();
    }
    const std::vector<uint8_t> bytes = read_gpu_buffer(output);
    if (bytes.size() >= count * sizeof(ProbeResult)) {
      results.resize(count);
      std::memcpy(results.data(), bytes.data(), results.size() * sizeof(ProbeResult));
    }
  }
  gpubufferRelease(input);
  gpubufferRelease(output);
  return results;
}

// The probe template under the asset folder (and the shipped shaders linked beside it
// unless the folder has them already).
inline void write_modifier_probe_template(const std::filesystem::path& assets) {
  if (!std::filesystem::exists(assets / "shaders"))
    std::filesystem::create_directory_symlink(std::filesystem::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders",
                                              assets / "shaders");
  write_file(assets / kModifierProbePath, kModifierProbeTemplate);
}

class ModifierProbeTest : public ShaderScratchVulkanTest {
 protected:
  void SetUp() override {
    ShaderScratchVulkanTest::SetUp();
    write_modifier_probe_template(dir_ / "assets");
  }

  // Runs the block's code over the elements (run_modifier_probe with the fixture's extra
  // defines and bindings); the log names what failed.
  std::vector<ProbeResult> RunProbe(const ModifierCodeBlock& block, const std::vector<ProbeElement>& elements,
                                    const Matrix& local_to_model = matIdentity(),
                                    const Matrix& local_to_instance = matIdentity(),
                                    ProbeStage stage = ProbeStage::Compute) {
    const std::vector<ProbeResult> results =
        run_modifier_probe(block, elements, local_to_model, local_to_instance, stage,
                           ProbeExtras{probe_defines_, probe_bindings_});
    EXPECT_EQ(results.size(), elements.size()) << Log();
    return results;
  }

  // Elements whose incoming factors are the given ones, element i at (i, 0, 0) with
  // id i.
  static std::vector<ProbeElement> ElementsWithFactors(const std::vector<float>& factors) {
    std::vector<ProbeElement> elements(factors.size());
    for (size_t i = 0; i < factors.size(); ++i) {
      elements[i].factor = factors[i];
      elements[i].position[0] = static_cast<float>(i);
      elements[i].element_id = static_cast<int32_t>(i);
    }
    return elements;
  }

  // Defines added to every probe build (and to the stage defines).
  ShaderDefines probe_defines_;
  // Buffers bound in every probe run besides its own.
  BufferBindingMap probe_bindings_;
};

}  // namespace testsupport
