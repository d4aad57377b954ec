// The shader asset tree checked without a device: every row of the table is built from
// its file through the program's own preprocessor, shaderc and reflection, must compile,
// and must reflect the binding names its callers bind by. A second table pins the
// layouts of the records commons.glsl declares for shaders.
//
// Adding a check: append a row to kShaderRows (file under the asset folder, stage,
// defines, names the reflection must hold). A shader that is only an include is checked
// through a probe: add its text to kProbes under "probes/..." and a row naming it. A
// record with a C++ twin: add rows to a layout table comparing reflect_block_layout
// (support/shader_block_layout.h) with offsetof.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/framework/instancing_modifier_program.h"
#include "components/framework/modifier_injection.h"
#include "components/framework/modifier_snippet.h"
#include "components/framework/snippet_templates.h"
#include "components/image/post_aberration.h"
#include "components/image/post_depth_of_field.h"
#include "components/image/post_displace.h"
#include "components/image/texgen_from_depth.h"
#include "components/image/texgen_from_normal.h"
#include "components/image/texgen_mask_from_depth.h"
#include "components/image/texgen_mask_from_tags.h"
#include "components/image/texproc_merge.h"
#include "components/image/texture_resource_params.h"
#include "editor/debug/render_debug_passes.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/engine_component.h"
#include "engine/geometry/geometry_header.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/raytrace/passes/raytrace_draw_indirect/raytrace_draw_indirect_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/raytrace/rt_partition.h"
#include "engine/renderer/raytrace/rt_setup.h"
#include "engine/renderer/frame/deferred_params.h"
#include "engine/renderer/gpu_light.h"
#include "engine/renderer/material_table.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/passes/gtao/gtao_pass.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/passes/raytrace/raytrace_passes.h"
#include "engine/renderer/raytrace/passes/rt_partition/rt_partition_pass.h"
#include "engine/renderer/raytrace/passes/rt_shadowbuffers/rt_shadowbuffers_pass.h"
#include "engine/renderer/passes/shadow_downsample/shadow_downsample_pass.h"
#include "engine/renderer/passes/voxelization/voxelization_pass.h"
#include "engine/renderer/raytrace/passes/rt_stencil/rt_stencil_pass.h"
#include "engine/renderer/passes/taa/taa_pass.h"
#include "engine/renderer/passes/background/background_pass.h"
#include "engine/renderer/passes/lighting/lighting_pass.h"
#include "engine/renderer/passes/material_picking/material_picking_pass.h"
#include "engine/renderer/frame/scene_render_settings.h"
#include "support/scratch_test.h"
#include "support/shader_block_layout.h"
#include "support/shader_scratch.h"
#include "system/event_log.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BlockLayout;
using testsupport::reflect_block_layout;

// The modifier factors' position templates, as consumers paste them: the names they use
// must be in scope in both stages once commons.glsl is included.
constexpr const char* kUseLocalPosition = kModifierFactorUseLocalPositionCall;
// Both texts are pasted into the commons probes as plain statements, and
// MaterialStagesPlaceEveryInlineMarker appends them to marker texts it injects. Wherever they
// land, the scope names they use have to be declared above the paste; the probes therefore declare
// vtx_input, modifier_factor and cs_transforms first.
constexpr const char* kUseWorldPosition = kModifierFactorUseWorldPositionCall;

// A consumer of modifier code with the six markers, the same text for both stages. The
// stage files differ in their first comment: the in-memory stage cache keys stages by
// text and defines alone, so one file built as two stages would get one stage twice.
constexpr const char* kModifierConsumer = R"(
#include <shaders/materials/commons.glsl>
layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
#inline <INLINE_VERTEX_GEOMETRY_MODIFIERS_PARAMS_BLOCK>
#inline <INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK>
#ifdef SHADER_TYPE_VERTEX
layout (location = 0) out vec4 vLocalPos;
layout (location = 1) out vec3 vCameraRelativeWorldPos;
#else
layout (location = 0) in vec4 vLocalPos;
layout (location = 1) in vec3 vCameraRelativeWorldPos;
layout (location = 0) out vec4 outColor;
#endif
void main()
{
	VertexInput vtx_input;
#ifdef SHADER_TYPE_VERTEX
	vtx_input.pos = vec3(float(SYS_VertexIndex), 0.0, 0.0);
#else
	vtx_input.pos = vLocalPos.xyz;
#endif
	vtx_input.normal = vec3(0.0, 0.0, 1.0);
	vtx_input.color = vec4(1.0);
	vtx_input.uv0 = vec2(0.0);
	vtx_input.uv1 = vec2(0.0);
	vtx_input.vLocalPos = vec4(vtx_input.pos, 1.0);
	vtx_input.vCameraRelativeWorldPos = vec3(0.0);
	ModifierFactor modifier_factor;
	modifier_factor.factor = 1.0;
	modifier_factor.position = vtx_input.pos;
	modifier_factor.element_id = 0;
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model = transform_params.mModel;
	cs_transforms.mat_local_to_instance = mat4(1.0);
	cs_transforms.mat_local_to_model_inv = mat4(1.0);
#ifdef SHADER_TYPE_VERTEX
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
#inline <INLINE_VERTEX_GEOMETRY_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	vLocalPos = vec4(vtx_input.pos, modifier_factor.factor);
	vCameraRelativeWorldPos = modifier_factor.position + vtx_input.normal;
	gl_Position = transform_params.mProjection * transform_params.mModelView * vec4(vtx_input.pos, 1.0);
#else
#inline <INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	outColor = vec4(modifier_factor.position, modifier_factor.factor);
#endif
}
)";

// Shaders that exist only to use an include the way its users do.
const std::map<std::string, std::string> kProbes = {
    {"probes/commons.vsh", std::string(R"(#version 460
#include <shaders/materials/commons.glsl>
layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};
layout (location = 0) out vec4 vColor;
void main()
{
	VertexInput vtx_input;
	vtx_input.pos = vec3(float(SYS_VertexIndex), float(geometry_information.vertex_count), 0.0);
	ModifierFactor modifier_factor;
	modifier_factor.factor = global_variables.time;
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model = transform_params.mModel;
	InstanceTransform instance = instance_transforms[SYS_InstanceIndex];
	cs_transforms.mat_local_to_instance = transpose(mat4(instance.m0, instance.m1, instance.m2, vec4(0, 0, 0, 1)));
)") + kUseLocalPosition + kUseWorldPosition + R"(
	vColor = instance_color_unpack(instance_colors[SYS_InstanceIndex])
		* float(instance_hash[SYS_InstanceIndex] + instance_flipbook_card[SYS_InstanceIndex] + uint(instance_params.instance_count))
		* float(geometry_surface_first_index(1u));
	gl_Position = transform_params.mProjection * transform_params.mModelView * vec4(modifier_factor.position, 1.0);
}
)"},
    {"probes/commons.fsh", std::string(R"(#version 460
#include <shaders/materials/commons.glsl>
layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};
layout (location = 0) in vec4 vLocalPos;
layout (location = 1) in vec3 vCameraRelativeWorldPos;
layout (location = 0) out vec4 outColor;
void main()
{
	VertexInput vtx_input;
	vtx_input.vLocalPos = vLocalPos;
	vtx_input.vCameraRelativeWorldPos = vCameraRelativeWorldPos;
	ModifierFactor modifier_factor;
	modifier_factor.factor = 1.0;
	CoordinateSystemTrasforms cs_transforms;
)") + kUseLocalPosition + kUseWorldPosition + R"(
	MaterialPropertiesGPU material = materials[global_variables.frame_counter];
	GpuLight light = lights[material.albedo_texture_idx];
	outColor = vec4(material.diffuse * light.color.rgb, 1.0) + light.view_projection[3] * vec4(modifier_factor.position, 1.0);
}
)"},
    // A geometry kernel with injected vertex-modifier text: the marker names exist and
    // the injected snippet's block binds as declared.
    {"probes/geometry_vertex_modifiers.comp", std::string(R"(#version 460
#define GEOMETRY_VERTEX_MODIFIER_NAMES
#include <shaders/geometry/geometry_common.glsl>
layout (local_size_x = 64) in;
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
void main()
{
	uint v = gl_GlobalInvocationID.x;
	if (v >= in_geometry.vertex_count || !geo_out_placed())
		return;
	geo_vertex_modifier_begin(v);
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	geo_out_store_vec3(0u, v, (transform_params.mModel * vec4(vtx_input.pos, 1.0)).xyz * modifier_factor.factor);
	geo_out_store_vec3(1u, v, (cs_transforms.mat_local_to_model_inv * vec4(vtx_input.normal, 0.0)).xyz);
}
)")},
    {"probes/modifier_consumer.vsh", std::string("#version 460\n// The vertex stage.") + kModifierConsumer},
    {"probes/modifier_consumer.fsh", std::string("#version 460\n// The fragment stage.") + kModifierConsumer},
    // The stubs only instancing programs and the ribbon-extrusion shader paste.
    {"probes/modifier_stubs.comp", R"(#version 460
#include <shaders/instancing/instancing_commons.glsl>
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
layout (local_size_x = 64) in;
layout (std430) buffer ProbeOutput { vec4 probe_output[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	ModifierFactor modifier_factor;
	modifier_factor.factor = 1.0;
	modifier_factor.position = vec3(0.0);
	modifier_factor.element_id = int(id);
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model = mat4(1.0);
	cs_transforms.mat_local_to_instance = mat4(1.0);
	cs_transforms.mat_local_to_model_inv = mat4(1.0);
	GeometryExtrudeRibbonInputs gre_inputs;
	InstanceRecord instance = instance_load(id);
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
	probe_output[id] = vec4(instance.m0.w, instance.m1.w, instance.m2.w, modifier_factor.factor);
}
)"},
    // An instancing generator's shape: factors before the instance is placed, instance
    // modifiers and factors after, each marker filled by the generators' collection.
    {"probes/instancing_generator.comp", R"(#version 460
#include <shaders/instancing/instancing_commons.glsl>
#inline <INLINE_MODIFIERS_PARAMS_BLOCK>
layout (local_size_x = 64) in;
layout (std140) uniform ProcessInstanceModifiersParamsBuffer { uint process_count; };
layout (std430) buffer ProbeOutput { vec4 probe_output[]; };
void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (id >= process_count)
		return;
	ModifierFactor modifier_factor;
	modifier_factor.factor = 1.0;
	modifier_factor.position = vec3(0.0);
	modifier_factor.element_id = int(id);
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model = mat4(1.0);
	cs_transforms.mat_local_to_instance = mat4(1.0);
	cs_transforms.mat_local_to_model_inv = mat4(1.0);
#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
	InstanceRecord instance = instance_load(id);
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>
	probe_output[id] = vec4(instance.m0.w, instance.m1.w, instance.m2.w, modifier_factor.factor);
}
)"},
    // The G-buffer encoding and the lookup-table axes, as the lighting passes use them.
    {"probes/gbuffer.comp", R"(#version 460
#include <shaders/materials/gbuffer.glsl>
layout (local_size_x = 1) in;
layout (std430) buffer GBufferProbe { vec4 probe_normal; uvec4 probe_material; vec4 probe_out; };
void main()
{
	uint n = gbuffer_pack_normal(probe_normal.xyz);
	GBufferMaterial m = gbuffer_unpack_material(gbuffer_pack_material(0.5, 0.25, probe_material.x, probe_material.y));
	probe_out = vec4(gbuffer_unpack_normal(n), gbuffer_is_empty(n) ? 1.0 : m.roughness + float(m.tag_mask));
}
)"},
    {"probes/lookup_tables.comp", R"(#version 460
#include <shaders/materials/lookup_tables.glsl>
layout (local_size_x = 1) in;
layout (std430) buffer LookupProbe { vec4 probe; };
void main()
{
	mat3 m = ltc_inverse_matrix(probe);
	probe = vec4(brdf_lut_uv(probe.x, probe.y), ltc_lut_uv(probe.z, probe.w)) + vec4(m[0], 0.0)
		+ vec4(ltc_fresnel_scale(probe, vec3(0.04)), 0.0);
}
)"},
    {"probes/composite_setup.comp", R"(#version 460
#include <shaders/deferred/composite_setup.glsl>
layout (local_size_x = 1) in;
layout (std430) buffer CompositeSetupProbe { vec4 probe; };
void main()
{
	probe = composite_setup.cTint + composite_setup.cAmbient * composite_setup.fLuminanceCeiling
		+ vec4(composite_setup.vCameraJitter, float(composite_setup.iFogMergeFunction), 0.0);
}
)"},
    // Including the commons binds nothing a shader does not use.
    {"probes/commons_unused.comp", R"(#version 460
#include <shaders/materials/commons.glsl>
layout (local_size_x = 1) in;
layout (std430) buffer ProbeOutput { vec4 probe_output; };
void main()
{
	probe_output = vector_transform_by_mat43(vec3(1.0), mat_mul_affine(mat4(1.0), mat4(2.0)));
}
)"},
};

// The modifier consumer probe's defines, collected as a mesh renderer collects its
// three blocks (each numbered on from the ones before it): the vertex block with every
// vertex-modifier and factor pair of the catalogue, vertex modifiers spread among the
// factors; the second vertex block with two custom vertex modifiers (a structure type
// each) and two set factors (one structure, through its guard); the fragment block
// with every factor. The ribbon adapter stays out: only the ribbon-extrusion shader
// declares its input. The names each stage binds: the two vertex blocks' (with the
// curve texture the vertex modifiers' falloff curves read and the gradient texture the
// colorize modifier reads), the fragment block's (with the curve texture the curve
// transfer factor and the distance factors' falloff curves read).
struct ModifierConsumer {
  // One define set serves both stages. The consumer pastes all three parameter texts into either
  // stage, but keeps the transform texts under SHADER_TYPE_VERTEX and its #else, so a stage
  // declares every block and runs just its own statements.
  ShaderDefines defines;
  // Names from the first and second vertex block. The fragment block's names stay out although its
  // parameter text is pasted into the vertex stage too: a block that no statement of the stage
  // reads is not reflected, and the probe's row compares the whole set of names.
  std::vector<std::string> vertex_names;
  // Names from the fragment block alone, for the same reason: the vertex blocks are declared in
  // the fragment stage but not read there.
  std::vector<std::string> fragment_names;
};

// Collected on the first call and kept for the rest of the run; the two consumer rows of the table
// ask for it four times, twice for the defines and once for each list of names.
const ModifierConsumer& modifier_consumer() {
  static const ModifierConsumer built = [] {
    // Gives the snippets a parameter buffer to point at. It has a size and an address and is not
    // created on a device here, which is enough because the collection produces text and binding
    // names and nothing is dispatched.
    static GpuBuffer params_buffer;
    params_buffer.size = 256;
    // A deque, because link_to hands out the address of the element it has just appended.
    // Appending to a deque leaves references to earlier elements valid, while a growing vector
    // could move them. The snippets may die with this lambda, since the consumer keeps strings of
    // its own and no pointer to a snippet.
    std::deque<ModifierSnippet> snippets;
    // Turns one catalogue template into a link the collectors accept. The call text is a separate
    // argument so that the custom vertex modifiers can bring a body of their own while pin type
    // and parameters still come from the template.
    auto link_to = [&snippets](const SnippetTemplate& pair, const std::string& call) {
      ModifierSnippet& snippet = snippets.emplace_back(pair.pin_type, pair.publisher + "/probe");
      snippet.callCode = call;
      snippet.paramsCode = pair.params;
      // Publishers without parameters have no placeholder in their texts.
      if (pair.params.find("{Name}") != std::string::npos) snippet.params_buffer = &params_buffer;
      // The link repeats the pin type, and the lists made from these links mix vertex modifiers
      // with factors.
      return ModifierLink{pair.pin_type, &snippet, "probe"};
    };
    // Filled from the whole catalogue, so a template added there is compiled by both consumer
    // probes without a change here. It also has to compile among all the others, since every text
    // ends up in the same main.
    std::vector<ModifierLink> vertex_modifiers, factors;
    for (const SnippetTemplate& pair : modifier_snippet_templates()) {
      // The custom vertex modifier is left out of the walk because the second block links it by
      // hand with two different bodies.
      if (pair.publisher == "modifierfactorgeometryextruderibboninputadapterfx" ||
          pair.publisher == "vertexmodifiercustomfx")
        continue;
      if (pair.pin_type == PinTypeVertexModifier) vertex_modifiers.push_back(link_to(pair, pair.call));
      if (pair.pin_type == PinTypeModifierFactor) factors.push_back(link_to(pair, pair.call));
    }
    std::vector<ModifierLink> first;
    // Deals out one vertex modifier and then up to two factors per round, until both lists are
    // used up. Three modifiers and five factors give V0 F0 F1, V1 F2 F3, V2 F4. When the modifiers
    // run out first, i keeps counting and the later rounds add factors alone, so no factor is
    // dropped.
    for (size_t i = 0, f = 0; i < vertex_modifiers.size() || f < factors.size(); ++i) {
      if (i < vertex_modifiers.size()) first.push_back(vertex_modifiers[i]);
      for (int k = 0; k < 2 && f < factors.size(); ++k) first.push_back(factors[f++]);
    }
    // The lookups return pointers that are dereferenced at once, so both publishers have to be in
    // the catalogue under exactly these names.
    const SnippetTemplate& custom = *modifier_snippet_template("vertexmodifiercustomfx");
    const SnippetTemplate& set = *modifier_snippet_template("modifierfactorsetfx");
    // The same two templates are linked twice each, which puts repeated declarations into one
    // block: every link needs a name of its own in place of {Name}, and a structure shared by two
    // links may be defined once. The custom bodies read different members, param0 and param2, and
    // follow the shape of a snippet text, braces included, so that locals would stay in their own
    // scope.
    const std::vector<ModifierLink> second = {
        link_to(custom, "\n\n{\n\tvtx_input.pos += {Name}_params.param0 * modifier_factor.factor;\n}\n\n"),
        link_to(set, set.call),
        link_to(custom, "\n\n{\n\tvtx_input.normal = normalize(vtx_input.normal + {Name}_params.param2);\n}\n\n"),
        link_to(set, set.call),
    };

    ModifierConsumer consumer;
    ModifierCodeBlock vertex, geometry, fragment;
    collect_modifier_code(first, 0, vertex);
    // Numbering goes on where the first block stopped. If that block had 12 bindings, this one
    // starts at 12. Starting again at 0 would declare the same block names twice, because both
    // parameter texts are pasted into one stage.
    collect_modifier_code(second, static_cast<int32_t>(vertex.bindings.size()), geometry);
    // Gathers the same factor links a second time, through the collector for factors alone and
    // under fresh numbers. A factor therefore appears under one name in the vertex block and
    // another in the fragment block. The start has to count both earlier blocks, as all three
    // parameter texts meet in each stage.
    collect_modifier_factor_code(factors, static_cast<int32_t>(vertex.bindings.size() + geometry.bindings.size()),
                                 fragment);
    // Each key is the word between the angle brackets of an #inline line in kModifierConsumer, and
    // its value is the text that replaces the line. A key that no longer matches its marker would
    // leave the marker without the collected text.
    consumer.defines = {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", vertex.params},
                        {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", vertex.transform},
                        {"INLINE_VERTEX_GEOMETRY_MODIFIERS_PARAMS_BLOCK", geometry.params},
                        {"INLINE_VERTEX_GEOMETRY_MODIFIERS_TRANSFORM_LOCAL_BLOCK", geometry.transform},
                        {"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", fragment.params},
                        {"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", fragment.transform}};
    // The order in which the names are gathered has no effect, because the row that uses them is
    // compared as a set.
    for (const ModifierCodeBlock* block : {&vertex, &geometry})
      for (const auto& entry : block->bindings) consumer.vertex_names.push_back(entry.first);
    for (const auto& entry : fragment.bindings) consumer.fragment_names.push_back(entry.first);
    return consumer;
  }();
  return built;
}

// The stubs no consumer probe reaches, pasted as an instancing program pastes its
// modifiers: the instance modifiers, and the ribbon adapter over an input of its own.
ShaderDefines modifier_stub_defines() {
  // Pastes the snippets without the collectors: the placeholder in each parameter and call text is
  // replaced by a running name, and the pieces are joined into two long texts. Pasting by hand is
  // what lets the ribbon adapter in, for which probes/modifier_stubs.comp declares gre_inputs.
  std::string params, transform;
  int index = 0;
  for (const SnippetTemplate& pair : modifier_snippet_templates()) {
    // Takes a template when it is an instance modifier or the ribbon adapter. The two conditions
    // are joined by && since this is the test for skipping: a template is passed over when it is
    // neither.
    if (pair.pin_type != PinTypeInstanceModifier &&
        pair.publisher != "modifierfactorgeometryextruderibboninputadapterfx")
      continue;
    // The number goes up for each template taken, so names have no gaps. Seven instance modifiers
    // and the adapter give VM0 to VM7, the eight names the row of probes/modifier_stubs.comp
    // lists; another instance modifier in the catalogue needs VM8 there.
    const std::string name = "VM" + std::to_string(index++);
    params += replace_name_placeholder(pair.params, name);
    transform += replace_name_placeholder(pair.call, name);
  }
  // All calls go to the post-spawn marker, below the probe's InstanceRecord, because instance
  // modifiers work on an instance that has been loaded.
  return {{"INLINE_MODIFIERS_PARAMS_BLOCK", params}, {"INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK", transform}};
}

// The generator probe's defines, collected as an instancing generator collects them: a
// factor on the spawn input; every instance modifier of the catalogue, then a factor
// (after the position line), on the modifier input. Its names: every instance name.
struct GeneratorProbe {
  ShaderDefines defines;
  // Binding names of the collected code. The generator rows add the names of their own shader to
  // these and compare the result as a complete set.
  std::vector<std::string> names;
  // Number of instance modifiers linked, without the two factors, so that a test can hold it
  // against the number of names.
  size_t instance_modifiers = 0;
  // The collection's own error flag, carried along so that a test can report it; the probe is
  // handed out either way.
  bool error = false;
};

// Built on the first call and shared by the table's rows and by
// GeneratorProbeHoldsEveryInstanceModifier, so the test examines the very texts that the rows
// compile.
const GeneratorProbe& instancing_generator_probe() {
  static const GeneratorProbe built = [] {
    static GpuBuffer params_buffer;
    params_buffer.size = 256;
    // Static like the buffer, which lets link_to reach both without a capture. The links hold
    // addresses into the deque, and these stay valid while more snippets are appended.
    static std::deque<ModifierSnippet> snippets;
    auto link_to = [](const SnippetTemplate& pair) {
      ModifierSnippet& snippet = snippets.emplace_back(pair.pin_type, pair.publisher + "/probe");
      snippet.callCode = pair.call;
      snippet.paramsCode = pair.params;
      // Set without looking for the {Name} placeholder, unlike in the other builders. The names
      // test expects one binding from every link made here, the instance modifiers and both
      // factors.
      snippet.params_buffer = &params_buffer;
      return ModifierLink{pair.pin_type, &snippet, "probe"};
    };
    // One and the same factor template goes to both inputs. Each use becomes a snippet of its own,
    // so the generated code holds the clamp twice under two names.
    const SnippetTemplate& factor = *modifier_snippet_template("modifierfactorclampfx");
    std::vector<ModifierLink> modifiers;
    for (const SnippetTemplate& pair : modifier_snippet_templates())
      if (pair.pin_type == PinTypeInstanceModifier) modifiers.push_back(link_to(pair));
    // Added after the loop so that the factor follows every instance modifier. Its place in the
    // list matters: the collection puts the position line between an instance modifier and a
    // factor after it, and the test looks for that line.
    modifiers.push_back(link_to(factor));

    InstanceModifierCode code;
    // The first argument is the spawn input, whose code runs before the instance is loaded; the
    // second is the modifier input, whose code runs after. The clamp on the spawn input takes the
    // first number, VM0.
    instancing_collect_modifier_code({link_to(factor)}, modifiers, code);
    GeneratorProbe probe;
    // The last link is the factor, which is not an instance modifier: eight links make seven.
    probe.instance_modifiers = modifiers.size() - 1;
    probe.error = code.error;
    // Uses the program's own marker constants rather than literals, so the probe's #inline lines
    // have to carry the names that these constants hold.
    probe.defines = {{kInlineModifiersParamsBlock, code.params},
                     {kInlineModifiersPreSpawnBlock, code.pre_spawn},
                     {kInlineModifiersPostSpawnBlock, code.post_spawn}};
    // One name for each link with a parameter block: seven instance modifiers and two factors make
    // nine.
    for (const auto& entry : code.bindings) probe.names.push_back(entry.first);
    return probe;
  }();
  return built;
}

// Every modifier factor a generator may be given (the ribbon adapter belongs to the
// ribbon extrusion alone), gathered on the instance-modifier input after an instance
// modifier, as the list generators gather them: each must compile where the modifier
// markers of a generator template put it.
ShaderDefines every_factor_generator_defines() {
  // Called for one row of the table. The buffer and the deque are static, so a further call would
  // add its own snippets behind the earlier ones and leave their addresses as they are.
  static GpuBuffer params_buffer;
  params_buffer.size = 256;
  static std::deque<ModifierSnippet> snippets;
  auto link_to = [](const SnippetTemplate& pair) {
    ModifierSnippet& snippet = snippets.emplace_back(pair.pin_type, pair.publisher + "/every");
    snippet.callCode = pair.call;
    snippet.paramsCode = pair.params;
    if (pair.params.find("{Name}") != std::string::npos) snippet.params_buffer = &params_buffer;
    return ModifierLink{pair.pin_type, &snippet, "every"};
  };
  // Begins with an instance modifier so that the factors behind it meet the state they find in a
  // real list, with an instance already loaded and a position to be taken from it.
  std::vector<ModifierLink> modifiers = {link_to(*modifier_snippet_template("instancemodifierfactortoscalefx"))};
  for (const SnippetTemplate& pair : modifier_snippet_templates())
    if (pair.pin_type == PinTypeModifierFactor && pair.publisher != "modifierfactorgeometryextruderibboninputadapterfx")
      modifiers.push_back(link_to(pair));
  InstanceModifierCode code;
  // The spawn input is empty, so all factors land on the modifier input. The row that uses these
  // defines asks for VM0 and two of the shader's own buffers and leaves the rest open, which keeps
  // it from listing every factor's name.
  instancing_collect_modifier_code({}, modifiers, code);
  return {{kInlineModifiersParamsBlock, code.params},
          {kInlineModifiersPreSpawnBlock, code.pre_spawn},
          {kInlineModifiersPostSpawnBlock, code.post_spawn}};
}

// Takes the first list by value, so the constants passed in stay unchanged and calls can be
// nested. Duplicates are kept and do no harm: a row checks each name by itself and builds a set
// before it compares all of them.
std::vector<std::string> with(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}
// What a mesh proximity factor reads of the ray-traced scene.
const std::vector<std::string> kMeshProximityScene = {"TransformedDataLocationBuffer", "TransformedDataGeometryBuffer",
                                                      "TransformedDataIndexBuffer"};
// What the face-unwrap snippets read of the separated mesh: the factors its face codes,
// the vertex modifier also the corners of the vertex's face.
const std::vector<std::string> kFaceUnwrapFactorReads = {"VTXTweenIdx"};
// Adds the vertex positions and the geometry header to what the factors read. The vertex consumer
// row uses this longer list and the fragment row the shorter one, so a snippet that starts to read
// corners in the fragment stage makes that row fail.
const std::vector<std::string> kFaceUnwrapVertexReads = {"VTXTweenIdx", "VTXCoords", "GeometryInformationBuffer"};
// What the evaluation pass binds besides the factors' blocks.
const std::vector<std::string> kEvaluatePassBindings = {
    "InGeometryInformationBuffer", "InVTXCoords", "InVTXNormals", "InVTXAlbedo", "InVTXUV0", "InVTXUV1",
    "InVTXCustom0", "EvaluateAndStoreModifierParamsBuffer"};

// Every modifier factor of the catalogue but the ribbon adapter on a geometry
// component's factor input, as the evaluation pass is given them.
ShaderDefines every_factor_evaluate_defines() {
  // Same walk as for the generators, but with factors alone and through
  // collect_modifier_factor_code, which fills a parameter text and a single transform text instead
  // of a pre-spawn and a post-spawn one.
  static GpuBuffer params_buffer;
  params_buffer.size = 256;
  static std::deque<ModifierSnippet> snippets;
  std::vector<ModifierLink> factors;
  for (const SnippetTemplate& pair : modifier_snippet_templates()) {
    if (pair.pin_type != PinTypeModifierFactor || pair.publisher == "modifierfactorgeometryextruderibboninputadapterfx")
      continue;
    ModifierSnippet& snippet = snippets.emplace_back(pair.pin_type, pair.publisher + "/evaluate");
    snippet.callCode = pair.call;
    snippet.paramsCode = pair.params;
    // Some factors have no parameters and no placeholder in their text. Those keep a snippet
    // without a buffer; the others get the shared one.
    if (pair.params.find("{Name}") != std::string::npos) snippet.params_buffer = &params_buffer;
    factors.push_back(ModifierLink{pair.pin_type, &snippet, "evaluate"});
  }
  ModifierCodeBlock block;
  // Starts at 0 because this pass has one block of modifier code. The row that uses it can
  // therefore name VM0 and VM1 as samples of the blocks that have to appear.
  collect_modifier_factor_code(factors, 0, block);
  // GPU_THREADS_COUNT has the value of the row without factors, so the two builds of the pass
  // differ in the pasted code alone.
  return {{"GPU_THREADS_COUNT", "65536"},
          {"INLINE_MODIFIERS_PARAMS_BLOCK", block.params},
          {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", block.transform}};
}
// The defines of the root "flat" (its pass program), a ray-tracing and a partitioning root.
const ShaderDefines kFlatDefines = {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}};
// This and the other constants here are copied into kShaderRows while the table is being filled.
// Objects of one source file are initialized in the order of their definitions, so anything the
// table uses has to stand above it; moved below, it would still be empty when it is copied.
const ShaderDefines kRaytraceDefines = {
    {"MATERIAL_PROPERTIES_BINDING", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}};
// The two programs of the ray-traced shadow buffers, with the defines they are built with.
const ShaderDefines kShadowbufferElementsDefines = {
    {"TILE_SIZE", "64"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"BUILD_RT_SHADOWBUFFER_DISPATCH_ELEMENTS_MAIN", "main"}};
// RaytraceSetupMatchesTheCppRecord builds with this set and with the one above it, so a define
// changed here also changes what that layout test reflects.
const ShaderDefines kShadowbufferTraceDefines = {
    {"SYS_WAVE_SIZE_32", "1"},        {"TILE_SIZE", "64"}, {"MATERIAL_PROPERTIES_BINDING", "1"},
    {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}, {"PROXY_PASS_STENCIL_PRIMID", "1"},
    {"MAX_BOUNCES", "1"}};
// Used for a fragment and a geometry stage of the partitioning. The geometry stage has a second
// row with kVoxelizeDefines, as the same file serves both kinds of partitioning.
const ShaderDefines kPartitionDefines = {{"INSERT_PASS", "1"},
                                         {"LIGHT_PROPERTIES_BINDING", "1"},
                                         {"MATERIAL_PROPERTIES_BINDING", "1"},
                                         {"PARTITION_RAYTRACE", "1"}};
// Shared by the vertex, geometry and fragment stages of the voxelizing rows, so that stages which
// work together are compiled under the same defines. The variant with
// VX_FRACTIONAL_OCCLUSION_THICK is made from a copy through with_defines and leaves this set as it
// is.
const ShaderDefines kVoxelizeDefines = {
    {"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"PARTITION_VOXELIZE", "1"}};
// What a vertex stage that pulls a geometry's vertices binds.
const std::vector<std::string> kPulledVertexBindings = {
    "VTXCoords",          "VTXNormals",          "VTXAlbedo",           "VTXUV0",
    "VTXUV1",             "GeometryInformationBuffer", "TransformParamsBuffer", "InstanceTransformBuffer",
    "InstanceColorBuffer", "InstanceFlipbookCardBuffer"};

// Appends to a copy, so kPulledVertexBindings keeps its ten names for the row that uses it
// unchanged. The root vertex stage gets an eleventh, VTXCustom0.
std::vector<std::string> with_bindings(std::vector<std::string> bindings, const std::vector<std::string>& more) {
  bindings.insert(bindings.end(), more.begin(), more.end());
  return bindings;
}

// Starts from a copy and lets the second set win: a name found in both ends up with the value from
// more. with_defines(kVoxelizeDefines, {{"VX_FRACTIONAL_OCCLUSION_THICK", "1"}}) gives four
// defines, the three of the constant and the new one.
ShaderDefines with_defines(ShaderDefines defines, const ShaderDefines& more) {
  for (const auto& [name, value] : more) defines[name] = value;
  return defines;
}

// The layout tests also make rows on the spot, with an empty list of bindings. That works because
// building a stage looks at the file, the stage and the defines, while the last two members matter
// to the table's own test.
struct ShaderCheckRow {
  std::string file;  // under the asset folder
  // One of the SHADER_STAGE constants. It is not derived from the file name, and hashmap.glsl, for
  // one, is built as a compute stage.
  int32_t stage;
  // A shader file with several entry points gets its entry from here: the define turns the chosen
  // function's name into main. Such a file has one row for each entry that is checked.
  ShaderDefines defines;
  // Names of buffers, uniform blocks, images and samplers alike, in no particular order. An empty
  // list with only_these off makes the row a check that the shader compiles.
  std::vector<std::string> bindings;  // names the reflection must hold
  // Left off, the list is a lower bound and the shader may bind more. Switched on, a binding that
  // the shader gains also fails the row until the list is brought up to date.
  bool only_these = false;            // and nothing else
};

// The order of the rows counts in two places. row_of returns the first row with a given file, so a
// variant with other defines belongs behind the row that the layout tests rely on. The position is
// also part of each case's name, so a row put in the middle renames the cases after it. Both are
// reasons to append.
const std::vector<ShaderCheckRow> kShaderRows = {
    {"shaders/memory_allocation.comp",
     SHADER_STAGE_COMPUTE,
     {{"GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE", "main"}, {"GPU_MEMORY_POOL_SIZE", "134217728"}},
     {"GeometryInformationBuffer", "GPUOnlyMemoryAllocatorInfoBuffer"},
     true},
    {"shaders/geometry/geometry_mirror.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS", "main"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryMirrorParamsBuffer"}},
    {"shaders/geometry/geometry_mirror.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_MIRROR_GEOMETRY", "main"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryMirrorParamsBuffer", "InVTXCoords",
      "OutVTXCoords", "InVTXNormals", "OutVTXNormals", "OutVTXAlbedo", "OutVTXUV0", "OutVTXCustom1", "InIndexBuffer",
      "OutIndexBuffer"}},
    {"shaders/geometry/geometry_create_attribute.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"}, {"GPU_MEMORY_POOL_SIZE", "134217728"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryCreateAttributeParamsBuffer",
      "GPUOnlyMemoryAllocatorInfoBuffer", "InVTXCoords", "OutVTXCoords", "OutVTXAlbedo", "InIndexBuffer",
      "OutIndexBuffer"}},
    {"shaders/geometry/geometry_instantiate.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"}, {"GPU_THREADS_COUNT", "131072"},
      {"GPU_MEMORY_POOL_SIZE", "134217728"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryInstantiateParamsBuffer",
      "GPUOnlyMemoryAllocatorInfoBuffer", "InstanceParamsBuffer", "InstanceTransformBuffer"}},
    {"shaders/geometry/geometry_instantiate.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_INSTANTIATE_GEOMETRY_RENDER", "main"}, {"GPU_THREADS_COUNT", "131072"},
      {"GPU_MEMORY_POOL_SIZE", "134217728"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryInstantiateParamsBuffer",
      "InstanceParamsBuffer", "InstanceTransformBuffer", "InVTXCoords", "OutVTXCoords", "OutVTXNormals",
      "InIndexBuffer", "OutIndexBuffer"}},
    {"shaders/geometry/geometry_copy_deform.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS", "main"}, {"GPU_THREADS_COUNT", "131072"},
      {"GPU_MEMORY_POOL_SIZE", "134217728"},
      {"INLINE_COPY_MODIFIERS_PARAMS_BLOCK", "layout (std140) uniform VM1 { float limit; } VM1_params;"},
      {"INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK", "modifier_factor.factor = VM1_params.limit;"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryCopyDeformParamsBuffer",
      "VertexCopyFlagBuffer", "TransformParamsBuffer", "InIndexBuffer", "VM1"}},
    {"shaders/geometry/geometry_copy_deform.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"}, {"GPU_THREADS_COUNT", "131072"},
      {"GPU_MEMORY_POOL_SIZE", "134217728"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryCopyDeformParamsBuffer",
      "GPUOnlyMemoryAllocatorInfoBuffer"}},
    {"shaders/geometry/geometry_copy_deform.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_COPY_DEFORM_GEOMETRY_RENDER", "main"}, {"GPU_THREADS_COUNT", "131072"},
      {"GPU_MEMORY_POOL_SIZE", "134217728"},
      {"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", "layout (std140) uniform VM0 { float amount; } VM0_params;"},
      {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", "vtx_input.pos += vtx_input.normal * VM0_params.amount;"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryCopyDeformParamsBuffer",
      "VertexCopyFlagBuffer", "TransformParamsBuffer", "InVTXCoords", "OutVTXCoords", "OutVTXCustom0",
      "InIndexBuffer", "OutIndexBuffer", "VM0"}},
    {"shaders/geometry/geometry_rebuild_normals.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_REBUILD_NORMALS_PREPARE_BUFFERS", "main"}, {"GPU_THREADS_COUNT", "131072"},
      {"GPU_MEMORY_POOL_SIZE", "134217728"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "GeometryRebuildNormalsParamsBuffer",
      "GPUOnlyMemoryAllocatorInfoBuffer", "AccumulationBuffer", "InVTXCoords", "InIndexBuffer"}},
    {"shaders/geometry/geometry_rebuild_normals.comp",
     SHADER_STAGE_COMPUTE,
     {{"MAIN_REBUILD_NORMALS", "main"}, {"GPU_THREADS_COUNT", "131072"}, {"GPU_MEMORY_POOL_SIZE", "134217728"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "AccumulationBuffer", "InVTXCoords", "OutVTXCoords", "OutVTXNormals", "OutIndexBuffer"}},
    {"probes/geometry_vertex_modifiers.comp",
     SHADER_STAGE_COMPUTE,
     {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", "layout (std140) uniform VM0 { float amount; } VM0_params;"},
      {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK",
       "modifier_factor.factor *= VM0_params.amount; vtx_input.pos += vtx_input.normal;"}},
     {"InGeometryInformationBuffer", "OutGeometryInformationBuffer", "TransformParamsBuffer", "VM0"}},
    {"shaders/hashmap.glsl",
     SHADER_STAGE_COMPUTE,
     {{"GPU_HASHMAP_MAIN_SETUP", "main"}},
     {"GPUHashMapSetupParamsBuffer", "GPUHashMapHeaderBuffer"},
     true},
    {"probes/commons.vsh",
     SHADER_STAGE_VERTEX,
     {},
     {"GeometryInformationBuffer", "GlobalVariablesBuffer", "TransformParamsBuffer", "InstanceParamsBuffer",
      "InstanceTransformBuffer", "InstanceColorBuffer", "InstanceHashBuffer", "InstanceFlipbookCardBuffer"},
     true},
    {"probes/commons.fsh",
     SHADER_STAGE_FRAGMENT,
     {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}},
     {"MaterialPropertiesDataBuffer", "LightPropertiesBuffer", "GlobalVariablesBuffer", "TransformParamsBuffer"},
     true},
    {"probes/commons_unused.comp", SHADER_STAGE_COMPUTE, {}, {"ProbeOutput"}, true},
    {"probes/modifier_consumer.vsh", SHADER_STAGE_VERTEX, modifier_consumer().defines,
     with(with(with(modifier_consumer().vertex_names, {"TransformParamsBuffer", "CurveTexture", "ColorGradientTexture"}),
               kMeshProximityScene),
          kFaceUnwrapVertexReads),
     true},
    {"probes/modifier_consumer.fsh", SHADER_STAGE_FRAGMENT, modifier_consumer().defines,
     with(with(with(modifier_consumer().fragment_names, {"TransformParamsBuffer", "CurveTexture"}), kMeshProximityScene),
          kFaceUnwrapFactorReads),
     true},
    // The modifier factor evaluation pass: without factors it binds the "In" mesh and its
    // parameters alone; with every factor also their blocks and the scene's buffers.
    {"shaders/commons/evaluate_and_store_modifiers.comp", SHADER_STAGE_COMPUTE, {{"GPU_THREADS_COUNT", "65536"}},
     kEvaluatePassBindings, true},
    {"shaders/commons/evaluate_and_store_modifiers.comp", SHADER_STAGE_COMPUTE, every_factor_evaluate_defines(),
     with(with(kEvaluatePassBindings, kMeshProximityScene), {"VM0", "VM1"})},
    {"probes/modifier_stubs.comp", SHADER_STAGE_COMPUTE, modifier_stub_defines(),
     {"VM0", "VM1", "VM2", "VM3", "VM4", "VM5", "VM6", "VM7", "ProbeOutput", "InstanceTransformBuffer",
      "InstanceColorBuffer", "InstanceHashBuffer", "InstanceFlipbookCardBuffer", "CurveTexture", "s_Gradients"},
     true},
    {"probes/instancing_generator.comp", SHADER_STAGE_COMPUTE, instancing_generator_probe().defines,
     with(instancing_generator_probe().names,
          {"ProcessInstanceModifiersParamsBuffer", "ProbeOutput", "InstanceTransformBuffer", "InstanceColorBuffer",
           "InstanceHashBuffer", "InstanceFlipbookCardBuffer", "CurveTexture", "s_Gradients"}),
     true},
    // The list generators' modifier pass, empty as built at creation and with the
    // generator probe's modifiers: it reads and writes the instances and their count,
    // and with the modifiers the shared curve and gradient textures (no ray-traced scene).
    {"shaders/instance_modifiers/process_modifiers.comp", SHADER_STAGE_COMPUTE, {},
     {"ProcessInstanceModifiersParamsBuffer", "InstanceTransformBuffer", "InstanceColorBuffer", "InstanceHashBuffer",
      "InstanceFlipbookCardBuffer"},
     true},
    {"shaders/instance_modifiers/process_modifiers.comp", SHADER_STAGE_COMPUTE, every_factor_generator_defines(),
     {"ProcessInstanceModifiersParamsBuffer", "InstanceTransformBuffer", "VM0"}},
    {"shaders/instance_modifiers/process_modifiers.comp", SHADER_STAGE_COMPUTE, instancing_generator_probe().defines,
     with(instancing_generator_probe().names,
          {"ProcessInstanceModifiersParamsBuffer", "InstanceTransformBuffer", "InstanceColorBuffer",
           "InstanceHashBuffer", "InstanceFlipbookCardBuffer", "CurveTexture", "s_Gradients"}),
     true},

    // Root materials: every stage file with the defines of a root that builds it.
    // The root vertex stage also hands the factors each vertex's Custom0 word.
    {"shaders/materials/0texture.vsh", SHADER_STAGE_VERTEX, kFlatDefines,
     with_bindings(kPulledVertexBindings, {"VTXCustom0"}), true},
    {"shaders/materials/0texture.fsh",
     SHADER_STAGE_FRAGMENT,
     kFlatDefines,
     {"MaterialPropertiesDataBuffer", "BaseMaterialPropertiesBuffer", "TransformParamsBuffer", "material_textures"},
     true},
    {"shaders/materials/0texture.tcsh", SHADER_STAGE_TESS_CONTROL, kFlatDefines, {"TransformParamsBuffer"}, true},
    {"shaders/materials/0texture.tesh",
     SHADER_STAGE_TESS_EVALUATION,
     kFlatDefines,
     {"TransformParamsBuffer", "InstanceTransformBuffer"},
     true},
    // Without the material table (the wireframe root) the fragment stage reads the draw's records only.
    {"shaders/materials/0texture.fsh",
     SHADER_STAGE_FRAGMENT,
     {{"DEFERRED_PASS", "1"}, {"DEFERRED_PASS_ALBEDO_ONLY", "1"}},
     {"BaseMaterialPropertiesBuffer", "TransformParamsBuffer"},
     true},
    {"shaders/materials/0texture.fsh",
     SHADER_STAGE_FRAGMENT,
     {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}},
     {"MaterialPropertiesDataBuffer", "BaseMaterialPropertiesBuffer"}},
    {"shaders/materials/0texture.fsh",
     SHADER_STAGE_FRAGMENT,
     {{"MATERIAL_PROPERTIES_BINDING", "1"},
      {"DEFERRED_PASS", "1"},
      {"MATERIAL_EVALUATE_FLAT", "1"},
      {"MATERIAL_EVALUATE_NORMAL_TEXTURE", "1"},
      {"MATERIAL_EVALUATE_ALBEDO_TEXTURE", "1"},
      {"MATERIAL_EVALUATE_METALIC_ROUGHNESS_TEXTURE", "1"}},
     {"MaterialPropertiesDataBuffer", "BaseMaterialPropertiesBuffer", "material_textures"}},
    {"shaders/materials/0texture_cube_instancing.vsh", SHADER_STAGE_VERTEX, kFlatDefines, {}},
    {"shaders/materials/0texture_line_particle.vsh", SHADER_STAGE_VERTEX, {{"MATERIAL_PROPERTIES_BINDING", "2"}}, {}},
    {"shaders/materials/0texture_ribbon_particle.vsh",
     SHADER_STAGE_VERTEX,
     kFlatDefines,
     {"RibbonRenderParamsBuffer", "RibbonStatesData", "RibbonPositionsData", "ParticleStatesData",
      "TransformParamsBuffer"},
     true},
    {"shaders/materials/0texture.fsh",
     SHADER_STAGE_FRAGMENT,
     {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"DEFERRED_PASS", "1"}, {"RIBBON_MATERIAL_TRANSPARENT", "1"}},
     {"MaterialPropertiesDataBuffer", "BaseMaterialPropertiesBuffer", "LightPropertiesBuffer",
      "RibbonRenderParamsBuffer"}},
    {"shaders/particles/ribbon_renderer_new_frame.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"ParticleSnapshotParamsBuffer", "ParticlePositionsData", "ParticleStatesData", "RibbonStatesData",
      "RibbonPositionsData"},
     true},
    {"shaders/materials/0texture_quad_instancing.vsh",
     SHADER_STAGE_VERTEX,
     {{"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}},
     {}},
    {"shaders/materials/raytrace_simple.vsh", SHADER_STAGE_VERTEX, kRaytraceDefines, kPulledVertexBindings, true},
    {"shaders/materials/raytrace_simple.fsh", SHADER_STAGE_FRAGMENT, kRaytraceDefines, {}},
    {"shaders/materials/0texture_ribbon_voxelize.vsh",
     SHADER_STAGE_VERTEX,
     kVoxelizeDefines,
     {"RibbonRenderParamsBuffer", "RibbonStatesData", "RibbonPositionsData", "ParticleStatesData",
      "TransformParamsBuffer"},
     true},
    {"shaders/materials/0texture_point_voxelize.vsh", SHADER_STAGE_VERTEX, kVoxelizeDefines, {}},
    {"shaders/geometry_partitioning/partition_raytrace.fsh", SHADER_STAGE_FRAGMENT, kPartitionDefines, {}},
    {"shaders/geometry_partitioning/partition_geometry.gsh", SHADER_STAGE_GEOMETRY, kPartitionDefines, {}},
    {"shaders/geometry_partitioning/partition_voxelize.fsh", SHADER_STAGE_FRAGMENT, kVoxelizeDefines, {}},
    {"shaders/geometry_partitioning/partition_voxelize_ribbons.fsh",
     SHADER_STAGE_FRAGMENT,
     kVoxelizeDefines,
     {"VoxelLightBuffer", "VoxelOcclusionBuffer", "MaterialPropertiesDataBuffer", "BaseMaterialPropertiesBuffer"}},
    {"shaders/geometry_partitioning/partition_geometry_ribbons.gsh",
     SHADER_STAGE_GEOMETRY,
     kVoxelizeDefines,
     {"BBoxBuffer", "RibbonRenderParamsBuffer"},
     true},
    {"shaders/geometry_partitioning/partition_voxelize_points.fsh", SHADER_STAGE_FRAGMENT, kVoxelizeDefines, {}},
    {"shaders/geometry_partitioning/partition_geometry_points.gsh", SHADER_STAGE_GEOMETRY, kVoxelizeDefines, {}},
    {"shaders/geometry_partitioning/0texture_geometry_transformation.gsh",
     SHADER_STAGE_GEOMETRY,
     {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"GEOMETRY_PASS", "1"}},
     {}},
    // The indirect builders: one entry per define.
    {kIndirectBuildersProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER", "main"}},
     {kIndirectBuildersDrawFromBufferParams, kIndirectBuildersDrawElementsOutput, kIndirectBuildersDrawSource,
      kIndirectBuildersDrawInstanceParams},
     true},
    {kIndirectBuildersProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY", "main"}},
     {kIndirectBuildersDrawTrianglesParams, kIndirectBuildersDrawElementsOutput, kIndirectBuildersDrawGeometry,
      kIndirectBuildersDrawInstanceParams},
     true},
    {kIndirectBuildersProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY", "main"}},
     {kIndirectBuildersDrawPointsParams, kIndirectBuildersDrawArraysOutput, kIndirectBuildersDrawGeometry,
      kIndirectBuildersDrawInstanceParams},
     true},
    {kIndirectBuildersProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"MAIN_BUILD_DRAW_ARRAYS_INDIRECT_FROM_BUFFER", "main"}},
     {kIndirectBuildersDrawFromBufferParams, kIndirectBuildersDrawArraysOutput, kIndirectBuildersDrawSource,
      kIndirectBuildersDrawInstanceParams},
     true},
    {kIndirectBuildersProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER", "main"}},
     {kIndirectBuildersDispatchFromBufferParams, kIndirectBuildersDispatchOutput, kIndirectBuildersDispatchSource},
     true},
    {kIndirectBuildersProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY", "main"}},
     {kIndirectBuildersDispatchFromTransformedParams, kIndirectBuildersDispatchOutput,
      kIndirectBuildersTransformedLocations},
     true},
    // The ray tracer: the draw-indirect generation and the programs it builds once per run.
    {kRaytraceDrawIndirectProgramPath,
     SHADER_STAGE_COMPUTE,
     {{kRaytraceDrawIndirectEntry, "main"}},
     {kRaytraceDrawIndirectParams, "TransformedDataLocationBuffer", kRaytraceDrawIndirectDraws},
     true},
    // The ray-trace partitioning's compute programs.
    {kRtPartitionSource,
     SHADER_STAGE_COMPUTE,
     {{"PASS_1", "1"}, {"mainInitializeRTStructures", "main"}},
     {"FacesLinkedListBuffer"},
     true},
    {kRtPartitionSource,
     SHADER_STAGE_COMPUTE,
     {{"mainSubmitSurfaceProlog", "main"}},
     {kRtPartitionParams, kRtPartitionLocations, "GeometryInformationBuffer", "InstanceParamsBuffer",
      "TransformedDataIndexBuffer", "TransformedDataFacesBuffer", kRtPartitionGeometry},
     true},
    {kRtPartitionSource,
     SHADER_STAGE_COMPUTE,
     {{"mainSubmitSurface", "main"}},
     {kRtPartitionParams, kRtPartitionLocations, "GeometryInformationBuffer", "InstanceParamsBuffer",
      kRtPartitionIndexBuffer, "TransformedDataIndexBuffer", "TransformedDataFacesBuffer"},
     true},
    {kRtPartitionSource,
     SHADER_STAGE_COMPUTE,
     {{"mainCalculateBoundingBoxForSurface", "main"}},
     {kRtPartitionParams, kRtPartitionLocations, "BBoxBuffer", kRtPartitionGeometry},
     true},
    {kRtPartitionSource,
     SHADER_STAGE_COMPUTE,
     {{"mainFinalizeBoundingBox", "main"}},
     {kRtPartitionParams, "BBoxBuffer"},
     false},
    {kRtPartitionAllocateSource,
     SHADER_STAGE_COMPUTE,
     {{"mainAllocateMemoryForCells", "main"}},
     {kRtPartitionAllocateParams, "FacesLinkedListBuffer", "FacesLinkedListTailsBuffer", kRtPartitionGridSampled,
      kRtPartitionGridMip2},
     false},
    {kRtPartitionBinSource,
     SHADER_STAGE_COMPUTE,
     {{"RT_BIN_FACES_COUNTING", "1"}},
     {kRtPartitionParams, "BBoxBuffer", kRtPartitionGeometry, "TransformedDataIndexBuffer", kRtPartitionLocations,
      kRtPartitionGridMip0, "FacesLinkedListBuffer", kRtPartitionWideFaces, kRtPartitionFaceCells,
      kRtPartitionWideDispatch},
     true},
    {kRtPartitionBinSource,
     SHADER_STAGE_COMPUTE,
     {},
     {kRtPartitionParams, "BBoxBuffer", kRtPartitionGeometry, "TransformedDataIndexBuffer", kRtPartitionLocations,
      kRtPartitionGridMip0, "FacesLinkedListBuffer", kRtPartitionWideFaces, kRtPartitionGridBuffer,
      "FacesLinkedListTailsBuffer", kRtPartitionFaceCells},
     true},
    {kRtPartitionBinSource,
     SHADER_STAGE_COMPUTE,
     {{"RT_BIN_FACES_COUNTING", "1"}, {"RT_BIN_WIDE_FACES", "1"}},
     {kRtPartitionParams, "BBoxBuffer", kRtPartitionGeometry, "TransformedDataIndexBuffer", kRtPartitionLocations,
      kRtPartitionGridMip0, "FacesLinkedListBuffer", kRtPartitionWideFaces},
     true},
    {kRtPartitionBinSource,
     SHADER_STAGE_COMPUTE,
     {{"RT_BIN_WIDE_FACES", "1"}},
     {kRtPartitionParams, "BBoxBuffer", kRtPartitionGeometry, "TransformedDataIndexBuffer", kRtPartitionLocations,
      kRtPartitionGridMip0, "FacesLinkedListBuffer", kRtPartitionWideFaces, kRtPartitionGridBuffer,
      "FacesLinkedListTailsBuffer"},
     true},
    {"shaders/materials/raytrace_shade_hit.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {kRaytraceSetup, kRaytraceReflection, kRaytraceShadeHit, kRaytraceTarget, kRaytraceDepth, "LightPropertiesBuffer",
      "MaterialPropertiesDataBuffer"}},
    {"shaders/materials/raytrace_refinement_to_stencil.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {kRaytraceMaterialTags, kRaytraceNormalMaterial, kRaytraceRefineReflection, kRaytraceRefineTransparency,
      "MaterialPropertiesDataBuffer"},
     true},
    {"shaders/materials/raytrace_merge_glass_reflections.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {kRaytraceTarget, kRaytraceMergeRaytrace, kRaytraceMergeGlass},
     true},
    {kVoxelizationCopySource,
     SHADER_STAGE_COMPUTE,
     {},
     {kVoxelizationColourInput, kVoxelizationOcclusionInput, kVoxelizationTargetColour[0], kVoxelizationTargetColour[1],
      kVoxelizationTargetColour[2], kVoxelizationTargetOccupancy[0], kVoxelizationTargetOccupancy[1],
      kVoxelizationTargetOccupancy[2]},
     true},
    {kVoxelizationMipsSource,
     SHADER_STAGE_COMPUTE,
     {{"DOWNSAMPLE_MIPS_3_4_MAIN", "main"}},
     {kVoxelizationSourceColour, kVoxelizationSourceOccupancy, kVoxelizationTargetColour[0],
      kVoxelizationTargetColour[3], kVoxelizationTargetOccupancy[0], kVoxelizationTargetOccupancy[3]},
     false},
    {kVoxelizationMipsSource,
     SHADER_STAGE_COMPUTE,
     {{"DOWNSAMPLE_MIPS_5_8_MAIN", "main"}},
     {kVoxelizationSourceColour, kVoxelizationSourceOccupancy, kVoxelizationTargetColour[0],
      kVoxelizationTargetColour[3], kVoxelizationTargetOccupancy[0], kVoxelizationTargetOccupancy[3]},
     false},
    {"shaders/geometry_partitioning/partition_voxelize.fsh",
     SHADER_STAGE_FRAGMENT,
     with_defines(kVoxelizeDefines, {{"VX_FRACTIONAL_OCCLUSION_THICK", "1"}}),
     {"VoxelLightBuffer", "VoxelOcclusionBuffer", kVoxelizationDispatchParams, kVoxelizationEnvironment,
      "LightShadowmapCmpSamplers", "MaterialPropertiesDataBuffer", "LightPropertiesBuffer"},
     false},
    {"shaders/geometry_partitioning/partition_geometry.gsh", SHADER_STAGE_GEOMETRY, kVoxelizeDefines, {"BBoxBuffer"}},
    {"shaders/materials/raytrace_simple.vsh",
     SHADER_STAGE_VERTEX,
     {{"VISUALIZE_VOXELIZATION_GRID", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"DEFERRED_PASS", "1"}},
     {"VisualizeVoxelizationGridParamsBuffer", "BBoxBuffer", "s_voxel_colors", "s_voxel_occupancy",
      "TransformParamsBuffer"},
     true},
    {"shaders/materials/raytrace_build_rt_dispatch_elements.comp",
     SHADER_STAGE_COMPUTE,
     {{"TILE_SIZE", "64"}, {"BUILD_RT_DISPATCH_ELEMENTS_MAIN", "main"}},
     {}},
    // The ray-traced shadow buffers: the classification and the trace through the
    // partitioned scene (the shared walk of raytrace_commons.glsl).
    {kRtShadowbufferElementsFile,
     SHADER_STAGE_COMPUTE,
     kShadowbufferElementsDefines,
     {kRtShadowbufferElementsParams, kRtShadowbufferElements, kRtShadowbufferMaterialTags,
      kRtShadowbufferNormalMaterial, kRtShadowbufferDepth, "DeferredParams", "LightPropertiesBuffer",
      "MaterialPropertiesDataBuffer"},
     true},
    {kRtShadowbufferTraceFile,
     SHADER_STAGE_COMPUTE,
     kShadowbufferTraceDefines,
     {kRtShadowbufferSetup, kRtShadowbufferGridMarkerBuffer, kRtShadowbufferElements, kRtShadowbufferGridMarkerTexture,
      kRtShadowbufferOutput, kRtShadowbufferNormalMaterial, kRtShadowbufferDepth, "BBoxBuffer",
      "TransformedDataGeometryBuffer", "TransformedDataIndexBuffer", "TransformedDataFacesBuffer",
      "TransformedDataLocationBuffer", "FacesLinkedListBuffer", "LightPropertiesBuffer",
      "MaterialPropertiesDataBuffer"},
     true},
    {"shaders/materials/raytrace_primitive_id.fsh",
     SHADER_STAGE_FRAGMENT,
     with_defines(kRaytraceDefines, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"MAX_BOUNCES", "1"}}),
     {kRaytraceSetup, kRaytraceGridMarkerTexture, kRaytraceGridMarkerBuffer, kRaytraceNormalMaterial,
      kRaytraceMaterialTags, kRaytraceAlbedo, kRaytraceDepth, "FacesLinkedListBuffer", "MaterialPropertiesDataBuffer"}},
    {"shaders/materials/raytrace_primitive_id_from_dispatch_buffer.comp",
     SHADER_STAGE_COMPUTE,
     with_defines(kRaytraceDefines,
                  {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"MAX_BOUNCES", "1"}, {"SYS_WAVE_SIZE_32", "1"}, {"TILE_SIZE", "64"}}),
     {kRaytraceSetup, kRaytraceDispatchElements, kRaytraceComputeHit, kRaytraceComputeDebug, kRaytraceDepth,
      "TransformedDataGeometryBuffer"}},
    // The ray tracer's draw path: the full-screen plane, the bounce variants and the glass pass.
    {"shaders/materials/raytrace_simple.vsh",
     SHADER_STAGE_VERTEX,
     with_defines(kRaytraceDefines, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"MAX_BOUNCES", "4"}}),
     {"VTXCoords", "BasicDeferredParamsBuffer"},
     true},
    // Its geometry-pass build (every rebuilt material makes one), whose output block is the
    // geometry pass's reduced one.
    {"shaders/materials/raytrace_simple.vsh",
     SHADER_STAGE_VERTEX,
     with_defines(kRaytraceDefines, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"MAX_BOUNCES", "4"}, {"GEOMETRY_PASS", "1"}}),
     {"VTXCoords", "BasicDeferredParamsBuffer"},
     true},
    {"shaders/materials/raytrace_simple.fsh",
     SHADER_STAGE_FRAGMENT,
     with_defines(kRaytraceDefines, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"MAX_BOUNCES", "6"}}),
     {"RTSetupBuffer", "s_reflection", "LightPropertiesBuffer", "imAlbedo", "sTextureDepth"}},
    {"shaders/materials/raytrace_simple.fsh",
     SHADER_STAGE_FRAGMENT,
     with_defines(kRaytraceDefines, {{"PROXY_PASS_STENCIL_PRIMID", "1"}, {"GLASS_REFLECTION_PASS", "1"}}),
     {"RTSetupBuffer", "s_reflection", "imNormalMaterial"}},
    // The deferred renderer's passes: the full-screen planes and every pass program.
    {"shaders/basic_defered.vsh",
     SHADER_STAGE_VERTEX,
     {},
     {"VTXCoords", "VTXUV0", "VTXDeferredProjectionPlane", "BasicDeferredParamsBuffer"},
     true},
    {"shaders/basic_composite.vsh", SHADER_STAGE_VERTEX, {}, {"VTXCoords", "VTXUV0", "BasicDeferredParamsBuffer"},
     true},
    // The post effects' full-screen passes.
    {"shaders/post/tonemap.fsh", SHADER_STAGE_FRAGMENT, {}, {"TonemapParamsBuffer", "s_texture0"}, true},
    {"shaders/post/color_mixer.fsh", SHADER_STAGE_FRAGMENT, {}, {"ColorMixerParamsBuffer", "s_texture0"}, true},
    {"shaders/post/glow.fsh", SHADER_STAGE_FRAGMENT, {{"PASS_BLUR", "1"}}, {"GlowParamsBuffer", "s_texture0"}, true},
    {"shaders/post/glow.fsh",
     SHADER_STAGE_FRAGMENT,
     {{"PASS_MERGE", "1"}},
     {"GlowParamsBuffer", "s_texture0", "s_texture1"},
     true},
    {"shaders/post/simple_image_2d.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {"PostprocessParamsBuffer", "sImageColor", "sImageAlpha", "sImageSource"},
     true},
    // Post effects: depth of field, displacement, chromatic aberration.
    {"shaders/post/single_pass_depth_of_field_autofocus.comp", SHADER_STAGE_COMPUTE, {},
     {"PostDepthOfFieldParamsBuffer", "PostDepthOfFieldDynamicParamsBuffer", "sDepth"}, true},
    {"shaders/post/single_pass_depth_of_field_coc.fsh", SHADER_STAGE_FRAGMENT, {},
     {"PostDepthOfFieldParamsBuffer", "PostDepthOfFieldDynamicParamsBuffer", "sDepth"}, true},
    {"shaders/post/single_pass_depth_of_field_main.fsh", SHADER_STAGE_FRAGMENT, {},
     {"PostDepthOfFieldParamsBuffer", "sColor", "sCoCDepth"}, true},
    {"shaders/post/displace.fsh", SHADER_STAGE_FRAGMENT, {},
     {"PostDisplaceParamsBuffer", "sImage", "sImageMask", "sImageDisplacement"}, true},
    {"shaders/post/displace.fsh", SHADER_STAGE_FRAGMENT, {{"MASK_PER_PIXEL", "1"}, {"DISPLACEMENT_PER_PIXEL", "1"}},
     {"PostDisplaceParamsBuffer", "sImage", "sImageMask", "sImageDisplacement"}, true},
    {"shaders/blur/radial.fsh", SHADER_STAGE_FRAGMENT, {}, {"PostAberrationParamsBuffer", "s_texture0"}, true},
    {"shaders/deferred/lighting/evaluate_ibl.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {kDeferredRenderLightsParamsBlock, kLightingBasicParams, "DeferredCompositeSetupBuffer", kLightingDepth,
      kLightingNormalMaterial, kLightingAlbedo, kLightingMaterialTags, kLightingEnvironment, kLightingHitDirection,
      kLightingOcclusion, kLightingVoxelOcclusion, "s_BRDF"},
     true},
    {"shaders/deferred/lighting/basic_multilight_defered.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {kDeferredRenderLightsParamsBlock, kLightingBasicParams, "LightPropertiesBuffer", kLightingDepth,
      kLightingNormalMaterial, kLightingAlbedo, kLightingEmissive, kLightingMaterialTags, kLightingIbl, "s_LTC1",
      "s_LTC2", "s_Gradients", "LightProjectorSamplers", "LightShadowmapCmpSamplers", "LightShadowmapSamplers"},
     true},
    {"shaders/deferred/lighting/basic_volumetrics_defered.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {kDeferredRenderLightsParamsBlock, kLightingBasicParams, "DeferredCompositeSetupBuffer", "LightPropertiesBuffer",
      kLightingDepth, kLightingNormalMaterial, "s_Gradients", "LightProjectorSamplers", "LightShadowmapCmpSamplers",
      "LightShadowmapSamplers"},
     true},
    {kGtaoPyramidProgram,
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", kGtaoMipsParams, kGtaoDepth, kGtaoPyramidMips[0], kGtaoPyramidMips[1], kGtaoPyramidMips[2],
      kGtaoPyramidMips[3], kGtaoPyramidMips[4]},
     true},
    {kGtaoMainProgram,
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", kGtaoParams, kGtaoPyramid, kGtaoNormalMaterial, kGtaoTarget},
     true},
    {"shaders/deferred/downsample_depth.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {kShadowDownsampleParams, kShadowDownsampleSource},
     true},
    {"shaders/deferred/copy_rt_to_stencil.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {kCopyRTMaterialPropertyToStencilParamsBlock, "MaterialPropertiesDataBuffer", "imMetalnessRoughnessMaterialTags"},
     true},
    {"shaders/deferred/lighting/merge_rt.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {kDeferredRenderLightsParamsBlock, kLightingTarget, kLightingMaterialTagsImage, kLightingNormalMaterial,
      kLightingAlbedo, kLightingRaytraceReflection, kLightingRaytraceTransparency, kLightingHitReflection,
      kLightingHitTransparency},
     true},
    {kCompositeProgramPath,
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", "DeferredCompositeSetupBuffer", kCompositeParamsBlock, kCompositeTarget, kCompositeAlbedo,
      kCompositeDepth, kCompositeNormalMaterial, kCompositeMaterialTags, kCompositeShadow, kCompositeOcclusion,
      kCompositeSSR, kCompositeVoxelLighting, kCompositeVoxelOcclusion, kCompositeVolumetricFog,
      kCompositeVolumetricLight, kCompositeParticles, kCompositeEmissive, kCompositeRaytrace, kCompositeWireframeColor,
      kCompositeWireframeDepth, kCompositeDebug, kCompositeHitReflection, kCompositeShadedReflection,
      kCompositeHitTransparency, kCompositeShadedTransparency}},
    {kCompositeProgramPath,
     SHADER_STAGE_COMPUTE,
     {{kCompositeSimpleDefine, "1"}},
     {"DeferredParams", "DeferredCompositeSetupBuffer", kCompositeTarget, kCompositeAlbedo, kCompositeDepth,
      kCompositeNormalMaterial, kCompositeShadow, kCompositeOcclusion, kCompositeSSR, kCompositeVoxelLighting,
      kCompositeVoxelOcclusion, kCompositeVolumetricFog, kCompositeVolumetricLight, kCompositeParticles}},
    // Every temporal pass of the renderer binds the resolve: it reads its own names only.
    {kTaaProgramPath,
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", kTAAResolveParamsBlock, kTaaTargetCurrent, kTaaTargetPrevious, kTaaDepth, kTaaTarget},
     true},
    {kTaaProgramPath,
     SHADER_STAGE_COMPUTE,
     {{kTaaLuminanceDefine, "1"}},
     {"DeferredParams", kTAAResolveParamsBlock, kTaaTargetCurrent, kTaaTargetPrevious, kTaaDepth, kTaaTarget},
     true},
    {"shaders/post/screenshot_accumulate.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", "PostScreenshotAccumulateParamsBuffer", "sAlbedo", "imTarget"},
     true},
    // The texture generators read only what their formulas need of the G-buffer set.
    {"shaders/post/from_depth.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", "FromDepthParamsBuffer", "sTextureDepth", "imTarget"},
     true},
    {"shaders/post/mask_from_depth.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", "MaskFromDepthParamsBuffer", "sTextureDepth", "imTarget"},
     true},
    {"shaders/post/mask_from_tags.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"MaskFromTagsParamsBuffer", "imMetalnessRoughnessMaterialTags", "imTarget"},
     true},
    {"shaders/post/from_normals.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", "FromNormalParamsBuffer", "imNormalMaterial", "imTarget"},
     true},
    // The texture merge, for one storage format of each kind.
    {texprocessmergefx::kProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"OUTPUT_FORMAT", "rgba8"}},
     {"TextureProcessParamsBuffer", "sSource1", "sSource2", "imDest"},
     true},
    {texprocessmergefx::kProgramPath,
     SHADER_STAGE_COMPUTE,
     {{"OUTPUT_FORMAT", "r16f"}},
     {"TextureProcessParamsBuffer", "sSource1", "sSource2", "imDest"},
     true},
    // The scene player's own passes.
    {kBackgroundProgramPath,
     SHADER_STAGE_COMPUTE,
     {},
     {"DeferredParams", kRenderBackgroundParamsBlock, kBackgroundEnvironment, kBackgroundDepth, kBackgroundTarget},
     true},
    {kMaterialPickingProgramPath,
     SHADER_STAGE_COMPUTE,
     {},
     {kFetchMaterialParamsBlock, kMaterialPickingMaterialTags},
     true},
    // The shadow-map capture's mask.
    {"shaders/deferred/copy_depth_to_mask.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"DepthToMaskTransferParams", "sTextureDepth", "imMask"},
     true},
    {"probes/gbuffer.comp", SHADER_STAGE_COMPUTE, {}, {"GBufferProbe"}, true},
    {"probes/composite_setup.comp", SHADER_STAGE_COMPUTE, {}, {"DeferredCompositeSetupBuffer", "CompositeSetupProbe"}, true},
    {"probes/lookup_tables.comp", SHADER_STAGE_COMPUTE, {}, {"LookupProbe"}, true},
    {"shaders/materials/geom_apply_skinning.comp",
     SHADER_STAGE_COMPUTE,
     {},
     {"GeometryInformationBuffer", "VTXBonesWeights", "VTXCoordsCopy", "VTXNormalsCopy", "VTXCoords", "VTXNormals",
      "ApplySkinningParamsBuffer"},
     true},
    // File-based custom post effects: the shared vertex stage and the shipped template.
    {"shaders/custom/post/default.vsh", SHADER_STAGE_VERTEX, {}, {"VTXCoords", "VTXUV0", "BasicDeferredParamsBuffer"},
     true},
    {"shaders/custom/post/template.fsh",
     SHADER_STAGE_FRAGMENT,
     {},
     {"s_texture0", "sImage1", "sAlbedo", "sTextureDepth", "sNormalMaterial", "sMetalnessRoughnessMaterialTags",
      "sShadow", "CustomPostprocessParamsBuffer"},
     true},
    // The editor's render debug windows: the normal preview and the texture copy.
    {kDecodeNormalsFragment, SHADER_STAGE_FRAGMENT, {}, {"s_texture0"}, true},
    {kTextureCopyCompute, SHADER_STAGE_COMPUTE, {}, {kTextureCopySource, kTextureCopyDestination}, true},
};

// Fixture for everything that compiles a shader. It gives each test an asset folder holding the
// linked shader sources and the probe files, and offers two helpers: Build turns a row into a
// compiled stage, and Layout goes one step further to the members of one block.
class ShaderCheck : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // The base class has to run first, since dir_ is used from here on. The folders are redirected
    // before the sources are linked and before any stage is built, so that a row's path is looked
    // up in the scratch tree.
    testsupport::use_scratch_shader_folders(dir_);
    testsupport::link_source_shaders(dir_);
    // Writes the probes next to the linked shaders, under the same asset folder. A row can then
    // name "probes/commons.vsh" just as it names a shipped shader, and the probes' #include lines
    // find the shared files.
    for (const auto& [path, text] : kProbes) testsupport::write_file(dir_ / "assets" / path, text);
    // Starts with an empty log, because the tests print the log's text when a stage fails.
    EventLog::Clear();
  }
  // Undoes in reverse order: the command line and the cache folder are reset first and the base
  // class finishes last. Both settings live outside the fixture, and without the reset they would
  // carry over into the next test of the process.
  void TearDown() override {
    cmdline_store(std::vector<std::string>{"solvane"});
    shaderCacheFolderReset();
    ScratchTest::TearDown();
  }

  // The compiled stage of a row; the reflection of failed stages is empty.
  static ShaderStagePtr Build(const ShaderCheckRow& row) { return shaderBuildFromFile(row.file, row.stage, row.defines); }

  // Compiles the row's stage and reads one block out of its SPIR-V. Members are keyed by their
  // path inside the block, with [] for an array element, as in "materials[].diffuse".
  static BlockLayout Layout(const ShaderCheckRow& row, const std::string& block) {
    ShaderStagePtr stage = Build(row);
    // Without a stage the result is an empty layout. expect_layout reports that as a block that
    // was not reflected, so callers need no check of their own.
    return stage ? reflect_block_layout(stage->reflection.spirv, block) : BlockLayout{};
  }
};

// Joins the four kinds of resources into one set, because the table's rows do not say of what kind
// a name is. Where the kind matters a test has to look into the map itself, as the instance record
// test does for its uniform block.
std::set<std::string> reflected_names(const ShaderReflection& reflection) {
  std::set<std::string> names;
  for (const auto& entry : reflection.buffer_resources) names.insert(entry.first);
  for (const auto& entry : reflection.uniform_buffer_resources) names.insert(entry.first);
  for (const auto& entry : reflection.image_resources) names.insert(entry.first);
  for (const auto& entry : reflection.sampled_resources) names.insert(entry.first);
  return names;
}

// One case per row (named by its place in the table and its file), so that the rows
// compile in parallel when the test command runs the cases side by side.
class ShaderCheckAsset : public ShaderCheck, public ::testing::WithParamInterface<size_t> {};

// Checks one row in three steps: the stage compiles, each listed name is reflected and, for a row
// marked only_these, nothing else is.
TEST_P(ShaderCheckAsset, CompilesAndReflectsItsBindings) {
  // The parameter is a position in the table and not the row itself, which also lets the case name
  // be made from the number.
  const ShaderCheckRow& row = kShaderRows[GetParam()];
  SCOPED_TRACE(row.file);
  // Clears what the fixture's setup may have logged, so that a failure prints the messages of this
  // build.
  EventLog::Clear();
  ShaderStagePtr stage = Build(row);
  // Fatal, since the lines below read through the pointer. The failed flag is checked without
  // stopping, so a broken shader reports its log and its absent names together.
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->failed, 0u) << EventLog::Text();
  const std::set<std::string> names = reflected_names(stage->reflection);
  // Done before the comparison of whole sets because it names each absent binding on its own line.
  for (const std::string& binding : row.bindings) EXPECT_EQ(names.count(binding), 1u) << binding << " not reflected";
  if (row.only_these) {
    // Compares in both directions. The rows' lists become sets here, so their order and any
    // repeated name play no part.
    EXPECT_EQ(names, std::set<std::string>(row.bindings.begin(), row.bindings.end()));
  }
}

// The range is half-open: a table of N rows gives the cases 0 to N - 1. Rows added to the table
// are picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Assets, ShaderCheckAsset, ::testing::Range(size_t{0}, kShaderRows.size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // The number keeps the names unique, since many files have several rows
                           // with different defines. The first row becomes
                           // "0_shaders_memory_allocation_comp".
                           std::string name = std::to_string(info.param) + "_" + kShaderRows[info.param].file;
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so slashes and dots are replaced. The cast is needed because
                           // std::isalnum is undefined for a negative char.
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// One expected member of a block. The tables below write just the leading values and leave the
// others at 0, which switches those checks off.
struct MemberRow {
  // The member's path as the reflection spells it: "params.bounds" is a member of a structure, and
  // "lights[].color" a member of an array's element.
  const char* key;
  // In bytes from the start of the block. For a path with [] it is the place in the first element,
  // so builtin_attributes[].stride is expected at the array's own offset plus the member's offset
  // within the element.
  uint32_t offset;
  // Distance in bytes between neighbouring elements. It tells whether element 1 and those after it
  // are where the C++ side puts them, which no offset in the first element can show.
  uint32_t array_stride = 0;  // checked when not 0
  // Size in bytes of the whole member. Given for the outer structure, it also catches a member
  // added at the end, which would leave all the other offsets as they are.
  uint32_t size = 0;          // checked when not 0
};

// Compares the listed members and ignores those the shader declares beyond them. A test that wants
// the list to be complete has to compare the number of members too, as the composite setup test
// does.
void expect_layout(const BlockLayout& layout, const std::vector<MemberRow>& rows) {
  // Ends this helper and not the calling test, which goes on with its next block.
  ASSERT_FALSE(layout.empty()) << "block not reflected";
  for (const MemberRow& row : rows) {
    auto found = layout.find(row.key);
    if (found == layout.end()) {
      // Records the failure and moves on to the next row, so one renamed member does not hide the
      // results for the rest. Reading through the iterator past this point would be invalid.
      ADD_FAILURE() << row.key << " not declared";
      continue;
    }
    EXPECT_EQ(found->second.offset, row.offset) << row.key;
    // Offset 0 is a real expectation and is checked for each row, while a stride or size of 0
    // means that the row makes no statement about it.
    if (row.array_stride) {
      EXPECT_EQ(found->second.array_stride, row.array_stride) << row.key;
    }
    if (row.size) {
      EXPECT_EQ(found->second.size, row.size) << row.key;
    }
  }
}

// Lets a layout test reuse the stage and defines of a table row by naming its file. With several
// rows for one file the first decides: "shaders/materials/0texture.fsh" yields the row built with
// kFlatDefines, not the shadow-map or the wireframe one.
const ShaderCheckRow& row_of(const std::string& file) {
  for (const ShaderCheckRow& row : kShaderRows)
    if (row.file == file) return row;
  // A path without a row is an error in the test itself. GoogleTest reports the exception as a
  // failure of the test that asked.
  throw std::runtime_error("no row " + file);
}

// The generator probe holds what its row promises: every instance modifier, the two
// factors, and the position line before the factor that follows them.
TEST(ShaderCheckProbes, GeneratorProbeHoldsEveryInstanceModifier) {
  // Looks at the collected texts and names alone and compiles nothing, so it needs neither the
  // fixture nor a scratch folder.
  const GeneratorProbe& probe = instancing_generator_probe();
  EXPECT_FALSE(probe.error);
  // A fixed number, so an instance modifier that is added to the catalogue or drops out of it
  // fails here. The row of probes/modifier_stubs.comp counts on the same seven.
  EXPECT_EQ(probe.instance_modifiers, 7u);
  // The two extra names are the clamp's, once for each input. Fewer names would mean that two
  // links share a block or that one was left out of the bindings.
  EXPECT_EQ(probe.names.size(), probe.instance_modifiers + 2);
  const std::string& post_spawn = probe.defines.at(kInlineModifiersPostSpawnBlock);
  // Has to come before the comparison below, which would also hold if the line were absent, as
  // both searches would then return npos.
  EXPECT_NE(post_spawn.find(InstanceFactorPositionLine), std::string::npos);
  // The first and the last occurrence are at the same place, so the line is there exactly once.
  EXPECT_EQ(post_spawn.find(InstanceFactorPositionLine), post_spawn.rfind(InstanceFactorPositionLine));
  // The spawn input is numbered first, so its clamp reads VM0_params. Finding that call in the
  // pre-spawn text shows both that the factor went to the right marker and that the numbering
  // begins there.
  EXPECT_NE(probe.defines.at(kInlineModifiersPreSpawnBlock).find("modifier_factor_clamp(VM0_params"),
            std::string::npos);
}

// The geometry header against its C++ twin.
TEST_F(ShaderCheck, GeometryHeaderMatchesTheCppRecord) {
  // The vertex probe reads vertex_count from this block, and that use keeps the block in the
  // reflection. A probe that included commons.glsl without touching the header would give an empty
  // layout.
  const BlockLayout layout = Layout(row_of("probes/commons.vsh"), "GeometryInformationBuffer");
  // The first row pins the size of the whole header. For the attribute array the stride has to
  // equal the C++ element, and the two element members are expected at the sum of both offsets.
  // The triangle counts are a tight array, four bytes for each of kGeometryMaxSurfaces surfaces.
  expect_layout(layout, {
                            {"geometry_information", 0, 0, sizeof(GeometryHeader)},
                            {"geometry_information.vertex_count", offsetof(GeometryHeader, vertex_count)},
                            {"geometry_information.surface_count", offsetof(GeometryHeader, surface_count)},
                            {"geometry_information.builtin_attribute_mask",
                             offsetof(GeometryHeader, builtin_attribute_mask)},
                            {"geometry_information.card_count", offsetof(GeometryHeader, card_count)},
                            {"geometry_information.index_offset", offsetof(GeometryHeader, index_offset)},
                            {"geometry_information.mesh_bytes", offsetof(GeometryHeader, mesh_bytes)},
                            {"geometry_information.total_bytes", offsetof(GeometryHeader, total_bytes)},
                            {"geometry_information.refused_words", offsetof(GeometryHeader, refused_words)},
                            {"geometry_information.kernel_flags", offsetof(GeometryHeader, kernel_flags)},
                            {"geometry_information.left_whole_triangles",
                             offsetof(GeometryHeader, left_whole_triangles)},
                            {"geometry_information.builtin_attributes", offsetof(GeometryHeader, builtin_attributes),
                             sizeof(GeometryHeaderAttribute)},
                            {"geometry_information.builtin_attributes[].offset",
                             offsetof(GeometryHeader, builtin_attributes) + offsetof(GeometryHeaderAttribute, offset)},
                            {"geometry_information.builtin_attributes[].stride",
                             offsetof(GeometryHeader, builtin_attributes) + offsetof(GeometryHeaderAttribute, stride)},
                            {"geometry_information.surface_triangle_count",
                             offsetof(GeometryHeader, surface_triangle_count), 4, 4 * kGeometryMaxSurfaces},
                        });
}

// The instance records against their C++ twins; the parameter block stays a uniform
// block, since the default set binds it as CPU data.
TEST_F(ShaderCheck, InstanceRecordsMatchTheCppRecords) {
  // All five blocks come from one probe, because its main reads the instance transform, colour,
  // hash and card as well as the instance count.
  const ShaderCheckRow& row = row_of("probes/commons.vsh");
  expect_layout(Layout(row, "InstanceParamsBuffer"),
                {{"instance_params", 0, 0, sizeof(InstanceParams)},
                 {"instance_params.buffer_capacity", offsetof(InstanceParams, buffer_capacity)},
                 {"instance_params.stride", offsetof(InstanceParams, stride)},
                 {"instance_params.indices_per_instance", offsetof(InstanceParams, indices_per_instance)},
                 {"instance_params.instance_count", offsetof(InstanceParams, instance_count)}});
  // The array's stride equals the size of the C++ record, so instance i is read at i *
  // sizeof(InstanceTransform) on both sides.
  expect_layout(Layout(row, "InstanceTransformBuffer"),
                {{"instance_transforms", 0, sizeof(InstanceTransform)},
                 {"instance_transforms[].m0", offsetof(InstanceTransform, m0)},
                 {"instance_transforms[].m1", offsetof(InstanceTransform, m1)},
                 {"instance_transforms[].m2", offsetof(InstanceTransform, m2)}});
  // These three buffers are plain arrays without a record, so their strides are compared with the
  // byte counts that the C++ side keeps as constants.
  expect_layout(Layout(row, "InstanceColorBuffer"), {{"instance_colors", 0, kInstanceColorBytes}});
  expect_layout(Layout(row, "InstanceHashBuffer"), {{"instance_hash", 0, kInstanceHashBytes}});
  expect_layout(Layout(row, "InstanceFlipbookCardBuffer"), {{"instance_flipbook_card", 0, kInstanceCardBytes}});

  // Built once more for the reflection itself, since a layout says where members are but not what
  // kind of block they belong to.
  ShaderStagePtr stage = Build(row);
  ASSERT_NE(stage, nullptr);
  // Looks into the uniform map directly. reflected_names would find the name just as well if the
  // block had become a storage buffer.
  EXPECT_EQ(stage->reflection.uniform_buffer_resources.count("InstanceParamsBuffer"), 1u);
  // The three draw builders also read the instance count, through a block of a different name.
  // Each of them has to declare it as a uniform block.
  for (const char* entry : {"MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER",
                            "MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY",
                            "MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY"}) {
    SCOPED_TRACE(entry);
    // A row made on the spot: the define selects the builder, and the list of bindings stays empty
    // because Build does not read it.
    ShaderStagePtr builder = Build({"shaders/materials/commons_indirect.glsl", SHADER_STAGE_COMPUTE, {{entry, "main"}}, {}});
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(builder->reflection.uniform_buffer_resources.count("DrawIndirectInstanceParamsBuffer"), 1u);
    // The builders get the same record as the other shaders, so their instance_count has to be at
    // the offset it has in InstanceParams.
    expect_layout(reflect_block_layout(builder->reflection.spirv, "DrawIndirectInstanceParamsBuffer"),
                  {{"draw_instance_params.instance_count", offsetof(InstanceParams, instance_count)}});
  }
}

// The indirect builders' records in Vulkan's layouts, and their parameter words where the
// builders write them (word k at byte 4k).
TEST_F(ShaderCheck, IndirectRecordsHaveTheirFixedLayouts) {
  // One block as seen from one builder. A block is reflected when the chosen entry uses it, so
  // each row names an entry together with the block it reads or writes. The output records have no
  // padding: five words make 20 bytes for an indexed draw, four make 16 for a plain draw and three
  // make 12 for a dispatch.
  struct BlockRow {
    const char* entry;
    const char* block;
    std::vector<MemberRow> members;
  } rows[] = {
      {"MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER",
       "DrawElementsIndirectParamsBuffer",
       {{"draw_elements_records", 0, 20},
        {"draw_elements_records[].index_count", 0},
        {"draw_elements_records[].instance_count", 4},
        {"draw_elements_records[].first_index", 8},
        {"draw_elements_records[].vertex_offset", 12},
        {"draw_elements_records[].first_instance", 16}}},
      {"MAIN_BUILD_DRAW_ELEMENTS_INDIRECT_FROM_BUFFER",
       "BuildDrawIndirectFromBufferParamsBuffer",
       {{"record_index", 0}, {"source_word", 4}, {"multiplier", 8}, {"divisor", 12}}},
      {"MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY",
       "BuildDrawTrianglesIndirectFromGeometryInformationParamsBuffer",
       {{"last_surface", 8}}},
      {"MAIN_BUILD_DRAW_TRIANGLES_ELEMENTS_INDIRECT_FROM_GEOMETRY",
       "DrawIndirectGeometryInformationParamsBuffer",
       {{"draw_geometry.index_offset", offsetof(GeometryHeader, index_offset)},
        {"draw_geometry.surface_triangle_count", 44 * 4, 4}}},
      {"MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY",
       "DrawArraysIndirectParamsBuffer",
       {{"draw_arrays_records", 0, 16},
        {"draw_arrays_records[].vertex_count", 0},
        {"draw_arrays_records[].instance_count", 4},
        {"draw_arrays_records[].first_vertex", 8},
        {"draw_arrays_records[].first_instance", 12}}},
      {"MAIN_BUILD_DRAW_POINTS_ARRAYS_INDIRECT_FROM_GEOMETRY",
       "BuildDrawPointsIndirectFromGeometryInformationParamsBuffer",
       {{"record_index", 0}}},
      {"MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER",
       "DispatchIndirectParamsBuffer",
       {{"dispatch_records", 0, 12},
        {"dispatch_records[].group_count_x", 0},
        {"dispatch_records[].group_count_y", 4},
        {"dispatch_records[].group_count_z", 8}}},
      {"MAIN_BUILD_DISPATCH_INDIRECT_FROM_BUFFER",
       "BuildDispatchIndirectFromBufferParamsBuffer",
       {{"record_index", 0}, {"source_word", 4}, {"multiplier", 8}, {"divisor", 12}, {"reserved", 16, 16, 32}}},
      {"MAIN_BUILD_DISPATCH_INDIRECT_FROM_TRANSFORMED_GEOMETRY",
       "BuildDispatchIndirectFromTransformedGeometryParamsBuffer",
       {{"record_index", 0}, {"source_word", 4}, {"multiplier", 8}, {"divisor", 12}}},
  };
  for (const BlockRow& row : rows) {
    // Entry and block together identify the row in a failure message, as several rows share an
    // entry and others differ in the entry alone.
    SCOPED_TRACE(std::string(row.entry) + " " + row.block);
    // Defining the entry's name as main makes that function the one that is compiled.
    expect_layout(Layout({"shaders/materials/commons_indirect.glsl", SHADER_STAGE_COMPUTE, {{row.entry, "main"}}, {}},
                         row.block),
                  row.members);
  }
}

// The draw-indirect generation's records at the offsets the C++ side writes and reads.
TEST_F(ShaderCheck, RaytraceGenerationRecordsMatchTheCppRecords) {
  // Not taken from the table by file name, since this file has several entries there and row_of
  // would return the first of them, which does not use these blocks.
  const ShaderCheckRow program{"shaders/geometry_partitioning/raytrace_partition_geometry.comp",
                               SHADER_STAGE_COMPUTE,
                               {{"mainGenerateDrawIndirectCommands", "main"}},
                               {}};
  // Names differ between the two sides in places: the shader's entry_index is the word that the
  // C++ struct calls entry_count. The tie is the offset and not the name. The bounds are an array
  // with 16 bytes for each element, starting at byte 80.
  struct BlockRow {
    const char* block;
    std::vector<MemberRow> members;
  } rows[] = {
      {"TransformedDataLocationBuffer",
       {{"locations", 0, sizeof(RaytraceLocationRecord)},
        {"locations[].first_vertex", offsetof(RaytraceLocationRecord, first_vertex)},
        {"locations[].first_index", offsetof(RaytraceLocationRecord, first_index)},
        {"locations[].index_count", offsetof(RaytraceLocationRecord, index_count)},
        {"locations[].first_face", offsetof(RaytraceLocationRecord, first_face)},
        {"locations[].flags", offsetof(RaytraceLocationRecord, flags)},
        {"locations[].material_index", offsetof(RaytraceLocationRecord, material_index)},
        {"locations[].bounds_min", offsetof(RaytraceLocationRecord, bounds_min)},
        {"locations[].bounds_max", offsetof(RaytraceLocationRecord, bounds_max)}}},
      {"TransformGeometryParamsBuffer",
       {{"params", 0, 0, sizeof(RaytraceDrawIndirectParams)},
        {"params.entry_index", offsetof(RaytraceDrawIndirectParams, entry_count)},
        {"params.voxelize", offsetof(RaytraceDrawIndirectParams, voxelize)},
        {"params.raytrace", offsetof(RaytraceDrawIndirectParams, raytrace)},
        {"params.bounds", 80, 16}}},
      {"TransformedDataDrawIndirectParamsBuffer",
       {{"draw_commands", 0, kRaytraceDrawIndirectStride},
        {"draw_commands[].index_count", 0},
        {"draw_commands[].instance_count", 4},
        {"draw_commands[].first_index", 8},
        {"draw_commands[].vertex_offset", 12},
        {"draw_commands[].first_instance", 16}}},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(row.block);
    // One program serves all three rows, because the generation reads the locations and its
    // parameters and writes the draw commands.
    expect_layout(Layout(program, row.block), row.members);
  }
}

// The camera block of the ray-traced passes and the shadow classification's parameters
// at the offsets the C++ side fills.
TEST_F(ShaderCheck, RaytraceSetupMatchesTheCppRecord) {
  // The trace program reads the camera block and is built here with the defines of its table row,
  // since defines can decide which parts of a shader are compiled.
  const ShaderCheckRow trace{"shaders/materials/raytrace_shadowbuffer_from_dispatch_buffer.comp",
                             SHADER_STAGE_COMPUTE, kShadowbufferTraceDefines, {}};
  // The size in the first row covers the whole of RTSetup, so a member appended on one side alone
  // shows up even though all the offsets before it still agree.
  expect_layout(Layout(trace, "RTSetupBuffer"),
                {{"rt_setup", 0, 0, sizeof(RTSetup)},
                 {"rt_setup.projection", offsetof(RTSetup, projection)},
                 {"rt_setup.camera_world", offsetof(RTSetup, camera_world)},
                 {"rt_setup.camera_position", offsetof(RTSetup, camera_position)},
                 {"rt_setup.camera_valid", offsetof(RTSetup, camera_valid)},
                 {"rt_setup.frustum", offsetof(RTSetup, frustum)},
                 {"rt_setup.near_far", offsetof(RTSetup, near_far)},
                 {"rt_setup.jitter", offsetof(RTSetup, jitter)},
                 {"rt_setup.render_size", offsetof(RTSetup, render_size)},
                 {"rt_setup.grid_marker_address", offsetof(RTSetup, grid_marker_address)},
                 {"rt_setup.trace_range", offsetof(RTSetup, trace_range)},
                 {"rt_setup.secondary_range", offsetof(RTSetup, secondary_range)},
                 {"rt_setup.pass_word", offsetof(RTSetup, pass_word)},
                 {"rt_setup.envmap_intensity", offsetof(RTSetup, envmap_intensity)},
                 {"rt_setup.light_count", offsetof(RTSetup, light_count)},
                 {"rt_setup.start_distance", offsetof(RTSetup, start_distance)},
                 {"rt_setup.select_mask", offsetof(RTSetup, select_mask)},
                 {"rt_setup.reflection_pass", offsetof(RTSetup, reflection_pass)},
                 {"rt_setup.gradient_row", offsetof(RTSetup, gradient_row)}});
  // The classification has parameters of its own and not the camera block, so it needs a second
  // program with its own defines.
  const ShaderCheckRow elements{"shaders/materials/raytrace_build_rt_dispatch_elements.comp", SHADER_STAGE_COMPUTE,
                                kShadowbufferElementsDefines, {}};
  // Four words fill the first 16 bytes and the tests start right after them. The reserved word
  // holds the fourth place, so that tests begins on a 16-byte boundary.
  expect_layout(Layout(elements, "BuildRTShadowbufferDispatchElementsParamsBuffer"),
                {{"light", 0},
                 {"receive_mask", 4},
                 {"tile_columns", 8},
                 {"reserved", 12},
                 {"tests", 16}});
}

// The partitioning's parameter block at the offsets the C++ side fills, and the box and
// face-list header at the offsets the CPU reads back.
TEST_F(ShaderCheck, PartitionRecordsMatchTheCppRecords) {
  using P = TransformGeometryParams;
  // Each block is taken from an entry that uses it. In the parameter block the shader's raytrace
  // is the word that the C++ record calls reflect, and bounds has a stride of 16 bytes. In the box
  // buffer the two corners are 16 bytes apart, at 128 and 144; the list header's five counters sit
  // at the front of its 32 bytes.
  struct BlockRow {
    const char* entry;
    const char* block;
    std::vector<MemberRow> members;
  } rows[] = {
      {"mainSubmitSurfaceProlog",
       "TransformGeometryParamsBuffer",
       {{"params", 0, 0, sizeof(P)},
        {"params.grid_setup", offsetof(P, grid_setup)},
        {"params.vertex_limit", offsetof(P, vertex_limit)},
        {"params.list_limit", offsetof(P, list_limit)},
        {"params.entry_index", offsetof(P, entry_index)},
        {"params.surface_index", offsetof(P, surface_index)},
        {"params.voxelize", offsetof(P, voxelize)},
        {"params.raytrace", offsetof(P, reflect)},
        {"params.geometry_surface", offsetof(P, geometry_surface)},
        {"params.material_index", offsetof(P, material_index)},
        {"params.has_normals", offsetof(P, has_normals)},
        {"params.finalize", offsetof(P, finalize)},
        {"params.auto_bounds", offsetof(P, auto_bounds)},
        {"params.compute_bounds", offsetof(P, compute_bounds)},
        {"params.bounds", offsetof(P, bounds), 16}}},
      {"mainFinalizeBoundingBox",
       "BBoxBuffer",
       {{"bbox", 0, 0, kRaytraceBBoxBytes}, {"bbox.box_min", 128}, {"bbox.box_max", 144}}},
      {"mainInitializeRTStructures",
       "FacesLinkedListBuffer",
       {{"list_header", 0, 0, 32}, {"list_header.allocated", 0}, {"list_header.overflow", 4},
        {"list_header.dropped", 8}, {"list_header.capacity", 12}, {"list_header.occupied_cells", 16}}},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(std::string(row.entry) + " " + row.block);
    // The rows differ in the entry define alone; file and stage are the same for all three.
    expect_layout(Layout({"shaders/geometry_partitioning/raytrace_partition_geometry.comp", SHADER_STAGE_COMPUTE,
                          {{row.entry, "main"}}, {}},
                         row.block),
                  row.members);
  }
}

// The records whose C++ side other modules fill, at the offsets those modules write.
TEST_F(ShaderCheck, SharedRecordsHaveTheirFixedLayouts) {
  // The expected values are plain numbers, so a change made on both sides at once still fails
  // here. In the transform record eight matrices fill 512 bytes, four floats follow, and the
  // camera position at 528 takes the total to 544. In the light record the view at 152 is one
  // matrix, the projections start at 216 and four of them lead to 472; another 256 bytes give 728,
  // which is the stride.
  struct BlockRow {
    const char* file;
    const char* block;
    std::vector<MemberRow> members;
  } rows[] = {
      {"probes/commons.vsh",
       "InstanceParamsBuffer",
       {{"instance_params", 0, 0, 16},
        {"instance_params.buffer_capacity", 0},
        {"instance_params.stride", 4},
        {"instance_params.indices_per_instance", 8},
        {"instance_params.instance_count", 12}}},
      {"probes/commons.vsh",
       "InstanceTransformBuffer",
       {{"instance_transforms", 0, 48}, {"instance_transforms[].m0", 0}, {"instance_transforms[].m1", 16},
        {"instance_transforms[].m2", 32}}},
      {"probes/commons.vsh", "InstanceColorBuffer", {{"instance_colors", 0, 8}}},
      {"probes/commons.vsh", "InstanceHashBuffer", {{"instance_hash", 0, 4}}},
      {"probes/commons.vsh", "InstanceFlipbookCardBuffer", {{"instance_flipbook_card", 0, 4}}},
      {"probes/commons.vsh",
       "GlobalVariablesBuffer",
       {{"global_variables", 0, 0, 16},
        {"global_variables.time", 0},
        {"global_variables.application_time", 4},
        {"global_variables.time_delta", 8},
        {"global_variables.frame_counter", 12}}},
      {"probes/commons.vsh",
       "TransformParamsBuffer",
       {{"transform_params", 0, 0, 544},
        {"transform_params.mModel", 0},
        {"transform_params.mView", 64},
        {"transform_params.mModelInvTranspose", 128},
        {"transform_params.mModelView", 192},
        {"transform_params.mModelViewInvTranspose", 256},
        {"transform_params.mProjection", 320},
        {"transform_params.mModelInv", 384},
        {"transform_params.mCameraTransform", 448},
        {"transform_params.fTessellationMaxFactor", 512},
        {"transform_params.fTessellationMaxDistance", 516},
        {"transform_params.fTessellationMinArea", 520},
        {"transform_params.fTessellationAreaFactor", 524},
        {"transform_params.vCameraPosition", 528}}},
      {"probes/commons.fsh",
       "MaterialPropertiesDataBuffer",
       {{"materials", 0, 96},
        {"materials[].diffuse", 0},
        {"materials[].transparency", 12},
        {"materials[].emissive", 16},
        {"materials[].roughness", 28},
        {"materials[].triplanar_scale", 32},
        {"materials[].normal_factor", 48},
        {"materials[].emissive_factor", 52},
        {"materials[].temporal_accumulation_factor", 56},
        {"materials[].shadowmap_bias", 60},
        {"materials[].metalness", 64},
        {"materials[].albedo_texture_idx", 68},
        {"materials[].emissive_texture_idx", 72},
        {"materials[].normal_texture_idx", 76},
        {"materials[].metalness_roughness_texture_idx", 80},
        {"materials[].flags", 84}}},
      {"shaders/materials/0texture.fsh",
       "BaseMaterialPropertiesBuffer",
       {{"color", 0, 0, 16},
        {"option0", 16},
        {"option1", 20},
        {"option2", 24},
        {"material_index", 28},
        {"tag_mask", 32, 0, 4}}},
      {"probes/commons.fsh",
       "LightPropertiesBuffer",
       {{"lights", 0, 728, 16 * 728},
        {"lights[].color", 0},
        {"lights[].direction", 16},
        {"lights[].position", 28},
        {"lights[].up", 40},
        {"lights[].right", 52},
        {"lights[].dimensions", 64},
        {"lights[].lighting_exclusion_mask", 72},
        {"lights[].intensity", 76},
        {"lights[].range", 80},
        {"lights[].cone_cos", 84},
        {"lights[].roughness_modifier", 88},
        {"lights[].area", 92},
        {"lights[].flags", 96},
        {"lights[].projector_slot", 100},
        {"lights[].projected_image_intensity", 104},
        {"lights[].reduced_shadowmap_slot", 108},
        {"lights[].shadow_view_slots", 112, 4},
        {"lights[].cascade_splits", 128},
        {"lights[].falloff_power", 144},
        {"lights[].falloff_gradient_row", 148},
        {"lights[].view", 152, 0, 64},
        {"lights[].projection", 216, 64},
        {"lights[].view_projection", 472, 64, 256}}},
      // The skinning pass writes a 16-byte header, then 1024 joint matrices row by row
      // (four rows each).
      {"shaders/materials/geom_apply_skinning.comp",
       "ApplySkinningParamsBuffer",
       {{"skinning_vertex_count", 0},
        {"skinning_card", 4},
        {"skinning_joint_count", 8},
        {"skinning_joint_rows", 16, 16, 65536}}},
  };
  for (const BlockRow& row : rows) {
    SCOPED_TRACE(row.block);
    // Uses the table's rows, so a file named above has to have a row whose defines bring in the
    // block. The fragment probe's defines do this for the material and light lists.
    expect_layout(Layout(row_of(row.file), row.block), row.members);
  }
}

// The frame's light list and material table against the records the renderer uploads.
TEST_F(ShaderCheck, FrameTablesMatchTheCppRecords) {
  // The fragment probe reads one material and one light, which is enough for both arrays to be
  // reflected with all their members.
  const ShaderCheckRow& row = row_of("probes/commons.fsh");
  // The stride has to equal sizeof(GpuMaterial): the table is uploaded as an array of that struct,
  // and any difference would shift every material after the first. The shader's texture members
  // end in _idx where the C++ ones do not.
  expect_layout(Layout(row, "MaterialPropertiesDataBuffer"),
                {{"materials", 0, sizeof(GpuMaterial)},
                 {"materials[].diffuse", offsetof(GpuMaterial, diffuse)},
                 {"materials[].transparency", offsetof(GpuMaterial, transparency)},
                 {"materials[].emissive", offsetof(GpuMaterial, emissive)},
                 {"materials[].roughness", offsetof(GpuMaterial, roughness)},
                 {"materials[].triplanar_scale", offsetof(GpuMaterial, triplanar_scale)},
                 {"materials[].normal_factor", offsetof(GpuMaterial, normal_factor)},
                 {"materials[].emissive_factor", offsetof(GpuMaterial, emissive_factor)},
                 {"materials[].temporal_accumulation_factor", offsetof(GpuMaterial, temporal_accumulation_factor)},
                 {"materials[].shadowmap_bias", offsetof(GpuMaterial, shadowmap_bias)},
                 {"materials[].metalness", offsetof(GpuMaterial, metalness)},
                 {"materials[].albedo_texture_idx", offsetof(GpuMaterial, albedo_texture)},
                 {"materials[].emissive_texture_idx", offsetof(GpuMaterial, emissive_texture)},
                 {"materials[].normal_texture_idx", offsetof(GpuMaterial, normal_texture)},
                 {"materials[].metalness_roughness_texture_idx", offsetof(GpuMaterial, metallic_roughness_texture)},
                 {"materials[].flags", offsetof(GpuMaterial, flags)}});
  // The list has a fixed length of 16 lights, so its total size is checked as well. The shader's
  // projection array is the C++ member view_projections, and its view_projection array is
  // view_projection_products; four matrices each, one per shadow view.
  expect_layout(Layout(row, "LightPropertiesBuffer"),
                {{"lights", 0, sizeof(GpuLight), 16 * sizeof(GpuLight)},
                 {"lights[].color", offsetof(GpuLight, colour)},
                 {"lights[].direction", offsetof(GpuLight, direction)},
                 {"lights[].position", offsetof(GpuLight, position)},
                 {"lights[].up", offsetof(GpuLight, up)},
                 {"lights[].right", offsetof(GpuLight, right)},
                 {"lights[].dimensions", offsetof(GpuLight, dimensions)},
                 {"lights[].lighting_exclusion_mask", offsetof(GpuLight, lighting_exclusion_mask)},
                 {"lights[].intensity", offsetof(GpuLight, intensity)},
                 {"lights[].range", offsetof(GpuLight, range)},
                 {"lights[].cone_cos", offsetof(GpuLight, cone_cosine)},
                 {"lights[].roughness_modifier", offsetof(GpuLight, roughness_modifier)},
                 {"lights[].area", offsetof(GpuLight, area)},
                 {"lights[].flags", offsetof(GpuLight, flags)},
                 {"lights[].projector_slot", offsetof(GpuLight, projector_slot)},
                 {"lights[].projected_image_intensity", offsetof(GpuLight, projected_image_intensity)},
                 {"lights[].reduced_shadowmap_slot", offsetof(GpuLight, reduced_shadow_map_slot)},
                 {"lights[].shadow_view_slots", offsetof(GpuLight, shadow_view_slots), 4},
                 {"lights[].cascade_splits", offsetof(GpuLight, cascade_splits)},
                 {"lights[].falloff_power", offsetof(GpuLight, falloff_power)},
                 {"lights[].falloff_gradient_row", offsetof(GpuLight, falloff_gradient_row)},
                 {"lights[].view", offsetof(GpuLight, view), 0, sizeof(Matrix)},
                 {"lights[].projection", offsetof(GpuLight, view_projections), sizeof(Matrix)},
                 {"lights[].view_projection", offsetof(GpuLight, view_projection_products), sizeof(Matrix),
                  4 * sizeof(Matrix)}});
}

// The deferred renderer's camera records against their C++ twins: every member at the
// offset the program writes it.
TEST_F(ShaderCheck, DeferredRecordsMatchTheCppRecords) {
  // The lookup goes by a literal path while the table's row uses kCompositeProgramPath, so the two
  // have to stay equal or row_of throws. The first such row has no defines and therefore builds
  // the full composite.
  expect_layout(Layout(row_of("shaders/deferred/composite.fsh"), "DeferredParams"),
                {
                    {"mProjection", offsetof(DeferredParams, projection)},
                    {"mProjectionPrev", offsetof(DeferredParams, previous_projection)},
                    {"mCameraWorld", offsetof(DeferredParams, camera_world)},
                    {"mCameraWorldPrev", offsetof(DeferredParams, previous_camera_world)},
                    {"mViewInverse", offsetof(DeferredParams, inverse_view)},
                    {"mViewPrev", offsetof(DeferredParams, previous_view)},
                    {"vCameraPosition", offsetof(DeferredParams, camera_position)},
                    {"_unused0", offsetof(DeferredParams, unused)},
                    {"vProjectionParams", offsetof(DeferredParams, projection_terms)},
                    {"vProjectionParams2", offsetof(DeferredParams, projection_terms_again)},
                    {"vNearFarParams", offsetof(DeferredParams, depth_terms)},
                    {"vOutputSize", offsetof(DeferredParams, size)},
                    {"vOutputInvSize", offsetof(DeferredParams, inverse_size)},
                    {"vJitter", offsetof(DeferredParams, jitter), 0, 8},
                });
  // Closes the C++ side: the jitter's eight bytes are the last of the struct. A member added
  // behind it would not be in the list above, and this line stops the build instead.
  static_assert(offsetof(DeferredParams, jitter) + 8 == sizeof(DeferredParams));
  // This record is a structure inside its block, so a single size covers all of it and no separate
  // assertion on the end is needed.
  expect_layout(Layout(row_of("shaders/basic_defered.vsh"), "BasicDeferredParamsBuffer"),
                {
                    {"basic_params", 0, 0, sizeof(BasicDeferredParams)},
                    {"basic_params.mCamera", offsetof(BasicDeferredParams, camera_world)},
                    {"basic_params.mModelview", offsetof(BasicDeferredParams, modelview)},
                    {"basic_params.mCameraPrev", offsetof(BasicDeferredParams, camera_world_again)},
                    {"basic_params.mProjection", offsetof(BasicDeferredParams, projection)},
                    {"basic_params.vProjectionParams", offsetof(BasicDeferredParams, projection_terms)},
                    {"basic_params.vNearFarParams", offsetof(BasicDeferredParams, depth_terms)},
                    {"basic_params.vCameraPosition", offsetof(BasicDeferredParams, camera_position)},
                    {"basic_params.fHasCamera", offsetof(BasicDeferredParams, has_camera)},
                });
}

// Matrices are stored row by row on the CPU: every matrix of the shared records is
// declared row_major, so M * v in a shader is the CPU's product.
TEST_F(ShaderCheck, SharedMatricesAreRowMajor) {
  // A sample of the matrices in each shared record. It includes members of arrays, as the
  // row_major qualifier has to reach the matrices inside the light structure too.
  struct Row {
    const char* file;
    const char* block;
    const char* key;
  } rows[] = {
      {"probes/commons.vsh", "TransformParamsBuffer", "transform_params.mModelView"},
      {"probes/commons.vsh", "TransformParamsBuffer", "transform_params.mProjection"},
      {"probes/commons.fsh", "LightPropertiesBuffer", "lights[].view"},
      {"probes/commons.fsh", "LightPropertiesBuffer", "lights[].view_projection"},
      {"shaders/deferred/composite.fsh", "DeferredParams", "mProjection"},
      {"shaders/deferred/composite.fsh", "DeferredParams", "mViewInverse"},
      {"shaders/basic_defered.vsh", "BasicDeferredParamsBuffer", "basic_params.mProjection"},
  };
  for (const Row& row : rows) {
    const BlockLayout layout = Layout(row_of(row.file), row.block);
    auto found = layout.find(row.key);
    // The iterator is read below, so a renamed member ends the test here.
    ASSERT_NE(found, layout.end()) << row.key;
    // With column order the shader would read the transposed matrix. The translation, which the
    // CPU keeps in the last element of each row, would end up in the bottom row and drop out of M
    // * v for a point.
    EXPECT_TRUE(found->second.row_major) << row.key;
    // Each row takes four floats, 16 bytes, which leaves no gap between the rows of a CPU matrix.
    EXPECT_EQ(found->second.matrix_stride, 16u) << row.key;
  }
}

// The G-buffer programs write the four targets of "deferred_deep"; the albedo-only
// (wireframe) program one; shadow-map and geometry passes none. A root built without a
// pass define (the line particles) draws into the G-buffer.
TEST_F(ShaderCheck, MaterialFragmentOutputsFollowThePass) {
  // The same fragment file is built once for each pass, and the defines alone decide how many
  // targets it writes.
  struct Row {
    const char* pass;
    ShaderDefines defines;
    uint32_t outputs;
  } rows[] = {
      {"deferred", kFlatDefines, 4},
      {"albedo only", {{"DEFERRED_PASS", "1"}, {"DEFERRED_PASS_ALBEDO_ONLY", "1"}}, 1},
      {"shadow map", {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}, 0},
      {"geometry", {{"GEOMETRY_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}, 0},
      {"no pass define", {{"MATERIAL_PROPERTIES_BINDING", "2"}}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pass);
    ShaderStagePtr stage = Build({"shaders/materials/0texture.fsh", SHADER_STAGE_FRAGMENT, row.defines, {}});
    ASSERT_NE(stage, nullptr);
    // Fatal because the reflection of a failed stage is empty. It would report no outputs and so
    // agree with the two rows that expect 0.
    ASSERT_EQ(stage->failed, 0u) << EventLog::Text();
    EXPECT_EQ(stage->reflection.fragment_outputs, row.outputs);
  }
}

// Every INLINE_ marker of the material stages takes its text where the snippet
// templates expect it: a parameter block at file scope and statements inside main
// that use the scope names. A block a marker's text declares and its statements read
// is reflected only when both texts landed.
TEST_F(ShaderCheck, MaterialStagesPlaceEveryInlineMarker) {
  // The block's name VM0 is what the reflection reports, while the statements read its member
  // VM0_params. This text declares the block and does nothing else, so it has to be pasted outside
  // main.
  const std::string params = "\n\nlayout (std140, row_major) uniform VM0\n{\n\tvec4 VM0_params;\n};\n\n";
  // Touches all four scope names that a vertex modifier may use: vtx_input, cs_transforms,
  // modifier_factor and transform_params. If one of them is not declared above the marker, the
  // stage does not compile.
  const std::string call =
      "\n\n{\n\tvtx_input.pos += VM0_params.xyz;\n\tvtx_input.normal = normalize(vtx_input.normal + "
      "cs_transforms.mat_local_to_model[0].xyz);\n\tmodifier_factor.factor *= VM0_params.w + transform_params.fTessellationMaxFactor;\n}\n\n";
  // The fragment version leaves the vertex input alone and changes just the factor, since the
  // fragment marker takes factors and no vertex modifiers.
  const std::string factor_call = "\n\n{\n\tmodifier_factor.factor = VM0_params.x * modifier_factor.factor;\n}\n\n";
  // The override is a function outside main, yet its body reads modifier_factor and vtx_input. It
  // therefore compiles only if the fragment stage declares these two at file scope and above the
  // marker.
  const std::string override_text =
      "\n\n#define MATERIAL_OVERRIDE_ALBEDO 1\nlayout (std140, row_major) uniform OverrideProbe\n{\n\tvec4 override_albedo;\n};\n"
      "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, "
      "vec3 worldNormal, vec3 localNormal)\n{\n\treturn override_albedo * modifier_factor.factor * vtx_input.color;\n}\n\n";
  // Each row fills the markers of one file and names the block that proves it. The tessellation
  // stage has the second set of vertex markers, and the fragment file appears twice, once for its
  // factors and once for the material override.
  struct Row {
    const char* file;
    int32_t stage;
    ShaderDefines markers;
    const char* reflected;
  } rows[] = {
      {"shaders/materials/0texture.vsh",
       SHADER_STAGE_VERTEX,
       {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", params},
        {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", call + kUseWorldPosition}},
       "VM0"},
      {"shaders/materials/0texture_ribbon_particle.vsh",
       SHADER_STAGE_VERTEX,
       {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", params},
        {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", call + kUseWorldPosition}},
       "VM0"},
      {"shaders/materials/0texture.tesh",
       SHADER_STAGE_TESS_EVALUATION,
       {{"INLINE_VERTEX_GEOMETRY_MODIFIERS_PARAMS_BLOCK", params},
        {"INLINE_VERTEX_GEOMETRY_MODIFIERS_TRANSFORM_LOCAL_BLOCK", call + kUseWorldPosition}},
       "VM0"},
      {"shaders/materials/0texture.fsh",
       SHADER_STAGE_FRAGMENT,
       {{"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", params},
        {"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", factor_call + kUseWorldPosition + kUseLocalPosition}},
       "VM0"},
      {"shaders/materials/0texture.fsh", SHADER_STAGE_FRAGMENT, {{"INLINE_MATERIAL_OVERRIDE", override_text}}, "OverrideProbe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " " + row.reflected);
    ShaderDefines defines = kFlatDefines;
    // insert keeps a define that is already there, which is no concern here: the marker names and
    // the pass defines have no name in common.
    defines.insert(row.markers.begin(), row.markers.end());
    EventLog::Clear();
    ShaderStagePtr stage = Build({row.file, row.stage, defines, {}});
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->failed, 0u) << EventLog::Text();
    // Compiling is not enough as proof, because a marker that was dropped would leave a valid
    // shader behind. The block appears only when its declaration and a statement that reads it are
    // both in place.
    EXPECT_EQ(reflected_names(stage->reflection).count(row.reflected), 1u);
  }
}

// The six hooks of the material slots' override template, every one switched on, and
// the voxelizer's override compile against the fragment stage in every pass.
TEST_F(ShaderCheck, MaterialOverrideHooksCompileInEveryPass) {
  // Wraps one hook the way the template does when it is switched on: a define that announces the
  // override, then the function, both between #if 1 and #endif. The newlines matter, since
  // preprocessor directives need lines of their own.
  auto hook = [](const char* define, const char* signature, const char* body) {
    return std::string("\n\n#if 1\n#define ") + define + "\n" + signature + "\n{\n\t" + body + "\n}\n#endif\n";
  };
  // The tail that all six signatures share. The hooks for metalness and for discarding take no
  // current value in front of it, while the other four do.
  const std::string coords = "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal";
  // The bodies hand back what they are given or a constant, so this checks that the signatures fit
  // the calls in the fragment stage. All six are in one text and have to compile side by side. The
  // c_str() pointers are used inside the same expression that makes the strings, so they are still
  // valid in hook.
  const std::string all_hooks =
      hook("MATERIAL_OVERRIDE_ALBEDO",
           ("vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, " + coords + ")").c_str(),
           "return albedo;") +
      hook("MATERIAL_OVERRIDE_EMISSIVE",
           ("vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, " + coords + ")").c_str(),
           "return emissive;") +
      hook("MATERIAL_OVERRIDE_ROUGHNESS",
           ("float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, " + coords + ")").c_str(),
           "return roughness;") +
      hook("MATERIAL_OVERRIDE_METALNESS", ("float getMaterialMetalness(MaterialPropertiesGPU material, " + coords + ")").c_str(),
           "return 1.0;") +
      hook("MATERIAL_OVERRIDE_NORMAL",
           ("vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, " + coords + ")").c_str(),
           "return normal;") +
      hook("MATERIAL_OVERRIDE_DISCARD", ("bool getMaterialDiscard(MaterialPropertiesGPU material, " + coords + ")").c_str(),
           "return false;") +
      "\n\n\n";
  // Contains a commented-out line on purpose: the // ends at the \n, so the return after it
  // survives only if the text is inserted with its line breaks.
  const std::string voxelizer =
      "\n\n#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 "
      "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\t//return vec4(vtx_input.vColor.rgb, "
      "1.0);\n\treturn vec4(1.0);\n}\n\n";
  // The G-buffer, shadow-map, wireframe and geometry builds of the fragment stage. The wireframe
  // build has no material table, but the hooks' signatures still name MaterialPropertiesGPU, so
  // that type has to exist there as well.
  const ShaderDefines passes[] = {kFlatDefines,
                                  {{"SHADOWMAP_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}},
                                  {{"DEFERRED_PASS", "1"}, {"DEFERRED_PASS_ALBEDO_ONLY", "1"}},
                                  {{"GEOMETRY_PASS", "1"}, {"MATERIAL_PROPERTIES_BINDING", "1"}}};
  // Two texts in four passes make eight builds.
  for (const std::string& text : {all_hooks, voxelizer}) {
    for (const ShaderDefines& pass : passes) {
      ShaderDefines defines = pass;
      // Set on a copy, so each build starts from the plain pass defines.
      defines["INLINE_MATERIAL_OVERRIDE"] = text;
      EventLog::Clear();
      ShaderStagePtr stage = Build({"shaders/materials/0texture.fsh", SHADER_STAGE_FRAGMENT, defines, {}});
      ASSERT_NE(stage, nullptr);
      // Not fatal, so a hook that breaks in one pass still lets the other builds report.
      EXPECT_EQ(stage->failed, 0u) << EventLog::Text();
    }
  }
}

// The scene player's render settings, bound whole by the lighting and composite passes.
TEST_F(ShaderCheck, CompositeSetupMatchesSceneRenderSettings) {
  // The probe exists for this block. It reads a handful of the members, and the layout still lists
  // all of them, as a uniform block is declared as a whole.
  const BlockLayout layout = Layout(row_of("probes/composite_setup.comp"), kSceneRenderSettingsBlock);
  using S = SceneRenderSettings;
  // The two unused words are listed as well: they are one C++ member of which the shader names
  // both halves, the second four bytes on. The vectors carry a size, so that a colour cut to three
  // components would not pass on its offset alone.
  expect_layout(layout, {
                            {"cAmbient", offsetof(S, ambient), 0, 16},
                            {"cFill", offsetof(S, fill), 0, 16},
                            {"cFogColor", offsetof(S, fog_color), 0, 16},
                            {"fFogRange", offsetof(S, fog_range)},
                            {"fFogHeight", offsetof(S, fog_height)},
                            {"fFogHeightDensity", offsetof(S, fog_height_density)},
                            {"fVXOcclusionStrength", offsetof(S, vx_occlusion_strength)},
                            {"fSSAOSpecularFromDiffuse", offsetof(S, ssao_specular_from_diffuse)},
                            {"fVXIlluminationStrength", offsetof(S, vx_illumination_strength)},
                            {"fVXIlluminationBaseStrength", offsetof(S, vx_illumination_base_strength)},
                            {"fOcclusionBaseStrength", offsetof(S, occlusion_base_strength)},
                            {"fSSRStrength", offsetof(S, ssr_strength)},
                            {"fSSAOIntensity", offsetof(S, ssao_intensity)},
                            {"fVolumetricFogStrength", offsetof(S, volumetric_fog_strength)},
                            {"fVolumetricFogIntensity", offsetof(S, volumetric_fog_intensity)},
                            {"fLuminanceCeiling", offsetof(S, luminance_ceiling)},
                            {"iFogMergeFunction", offsetof(S, fog_merge_function)},
                            {"_unused0", offsetof(S, unused)},
                            {"_unused1", offsetof(S, unused) + 4},
                            {"cTint", offsetof(S, tint), 0, 16},
                            {"fRTStrength", offsetof(S, rt_strength)},
                            {"fEnvmapIntensity", offsetof(S, envmap_intensity)},
                            {"iTransparencyBlendMode", offsetof(S, transparency_blend_mode)},
                            {"fTAANewFrameBlend", offsetof(S, taa_new_frame_blend)},
                            {"fTAANeighborhoodClampGamma", offsetof(S, taa_neighborhood_clamp_gamma)},
                            {"fVolumetricLightStrength", offsetof(S, volumetric_light_strength)},
                            {"fVolumetricLightDensity", offsetof(S, volumetric_light_density)},
                            {"fVolumetricLightMaxHeight", offsetof(S, volumetric_light_max_height)},
                            {"vCameraJitter", offsetof(S, camera_jitter), 0, 8},
                        });
  // expect_layout passes over members it is not told about, so the count closes that gap: 29 rows
  // above and 29 members in the block.
  EXPECT_EQ(layout.size(), 29u) << "no member the record does not have";
  // The same from the C++ side: nothing may follow the jitter's eight bytes in the struct.
  static_assert(offsetof(S, camera_jitter) + 8 == sizeof(S));
}

// The scene player's background and picking records against their C++ twins.
TEST_F(ShaderCheck, BackgroundAndPickingRecordsMatchTheCppRecords) {
  // The fog colour is pinned at 12 bytes, three floats, so the blend factor can follow it in the
  // fourth word without padding.
  expect_layout(Layout(row_of(kBackgroundProgramPath), kRenderBackgroundParamsBlock),
                {
                    {"vFogColor", offsetof(RenderBackgroundParams, fog_color), 0, 12},
                    {"fFogColorBlend", offsetof(RenderBackgroundParams, fog_color_blend)},
                    {"_reserved", offsetof(RenderBackgroundParams, reserved), 0, 16},
                });
  // Four words, among them the result that the shader writes. The unused one is listed too, so
  // that the record keeps its full length on both sides.
  expect_layout(Layout(row_of(kMaterialPickingProgramPath), kFetchMaterialParamsBlock),
                {
                    {"iX", offsetof(FetchMaterialParams, x)},
                    {"iY", offsetof(FetchMaterialParams, y)},
                    {"iResult", offsetof(FetchMaterialParams, result)},
                    {"_unused", offsetof(FetchMaterialParams, unused)},
                });
}

// The composite's and the resolve's parameter records against their C++ twins; the
// simple composite leaves out every input only the editor's views read.
TEST_F(ShaderCheck, CompositeAndResolveRecordsMatchTheCppRecords) {
  // Needs the full composite, which the first row for this path gives.
  expect_layout(Layout(row_of("shaders/deferred/composite.fsh"), kCompositeParamsBlock),
                {
                    {"fOne", offsetof(CompositeParams, one)},
                    {"iViewMode", offsetof(CompositeParams, view_mode)},
                    {"fRaytraceWidthRatio", offsetof(CompositeParams, raytrace_width_ratio)},
                });
  // The resolve has two rows, without and with kTaaLuminanceDefine; this reads the parameters of
  // the first.
  expect_layout(Layout(row_of(kTaaProgramPath), kTAAResolveParamsBlock),
                {
                    {"fNewFrameBlend", offsetof(TAAResolveParams, new_frame_blend)},
                    {"fNeighborhoodClampGamma", offsetof(TAAResolveParams, neighborhood_clamp_gamma)},
                });

  // The table's row for the simple composite allows further names, so it cannot show that an input
  // is gone. This test builds the variant again for that.
  ShaderStagePtr simple =
      Build({"shaders/deferred/composite.fsh", SHADER_STAGE_COMPUTE, {{"COMPOSITE_SIMPLE", "1"}}, {}});
  ASSERT_NE(simple, nullptr);
  const std::set<std::string> names = reflected_names(simple->reflection);
  // The resolved ray-traced reflections are part of every composite.
  EXPECT_EQ(names.count("sRaytrace"), 1u);
  // Each name has to be absent. The check above also protects this loop: a stage that failed to
  // compile would reflect no names and pass every count of 0, but it would not have sRaytrace.
  for (const char* editor_only :
       {"sEmissive", "sWireframeColor", "sWireframeDepth", "sDebug",
        "imRaytraceHitDirectionPrimitiveIdReflection", "imRaytraceShadedReflection",
        "imRaytraceHitDirectionPrimitiveIdTransparency", "imRaytraceShadedTransparency"})
    EXPECT_EQ(names.count(editor_only), 0u) << editor_only;
}

// The light sampler arrays hold 16 lights of 4 shadow views each in every program that
// reads the light list.
TEST_F(ShaderCheck, LightSamplerArraysHoldSixtyFourSlots) {
  // Both programs read the light list and declare all three sampler arrays, so they have to agree
  // on the length.
  for (const char* file : {"shaders/deferred/lighting/basic_multilight_defered.fsh",
                           "shaders/deferred/lighting/basic_volumetrics_defered.fsh"}) {
    SCOPED_TRACE(file);
    ShaderStagePtr stage = Build(row_of(file));
    ASSERT_NE(stage, nullptr);
    for (const char* name : {"LightProjectorSamplers", "LightShadowmapCmpSamplers", "LightShadowmapSamplers"}) {
      auto found = stage->reflection.sampled_resources.find(name);
      // Fatal, because the next line reads through the iterator.
      ASSERT_NE(found, stage->reflection.sampled_resources.end()) << name;
      // 16 lights times 4 shadow views. A shorter array would leave the slots of the last lights
      // without an entry.
      EXPECT_EQ(found->second.array_size, 64) << name;
    }
  }
}

// The lighting passes' parameter record against its C++ twin, the same in all four.
TEST_F(ShaderCheck, LightingParamsMatchTheCppRecord) {
  using P = DeferredRenderLightsParams;
  // The four programs are given the same record, so a member moved in one file alone would make
  // that pass read a neighbour's value.
  for (const char* file : {"shaders/deferred/lighting/evaluate_ibl.fsh", "shaders/deferred/lighting/basic_multilight_defered.fsh",
                           "shaders/deferred/lighting/basic_volumetrics_defered.fsh",
                           "shaders/deferred/lighting/merge_rt.comp"}) {
    SCOPED_TRACE(file);
    // Each file is compiled through its own row, with the stage the row gives: three are fragment
    // stages and the merge is a compute stage.
    const BlockLayout layout = Layout(row_of(file), kDeferredRenderLightsParamsBlock);
    expect_layout(layout, {
                              {"vJitter", offsetof(P, jitter), 0, 8},
                              {"vDeepSize", offsetof(P, deep_size), 0, 8},
                              {"iLightCount", offsetof(P, light_count)},
                              {"fEnvmapIntensity", offsetof(P, envmap_intensity)},
                              {"fRaytraceWidthRatio", offsetof(P, raytrace_width_ratio)},
                              {"fRTStrength", offsetof(P, rt_strength)},
                          });
  }
  // rt_strength is the last member and ends the struct, so the list above covers the C++ record to
  // its end.
  static_assert(offsetof(DeferredRenderLightsParams, rt_strength) + 4 == sizeof(DeferredRenderLightsParams));
}

// The post effects' parameter blocks against their C++ twins.
TEST_F(ShaderCheck, PostEffectBlocksMatchTheCppRecords) {
  using DoF = PostDepthOfFieldParams;
  // Kept as one list, because all three depth of field programs are held against it. The shader
  // has its own names for two of the members: resolution is size, and frustum is frustum_width.
  const std::vector<MemberRow> dof = {
      {"resolution", offsetof(DoF, size)},           {"frustum", offsetof(DoF, frustum_width)},
      {"near_far", offsetof(DoF, near_far)},         {"far_plane", offsetof(DoF, far_plane)},
      {"debug_blur_size", offsetof(DoF, debug_blur_size)}, {"focus_point", offsetof(DoF, focus_point)},
      {"focus_scale", offsetof(DoF, focus_scale)},   {"adaptation", offsetof(DoF, adaptation)},
      {"tracking", offsetof(DoF, tracking)},         {"focus_area", offsetof(DoF, focus_area)},
      {"focus_points", offsetof(DoF, focus_points)}, {"focus_bias", offsetof(DoF, focus_bias)},
      {"time_delta", offsetof(DoF, time_delta)}};
  // The autofocus is a compute stage and the other two are fragment stages; all of them declare
  // the whole block, though each may read just a part of it.
  for (const char* file : {"shaders/post/single_pass_depth_of_field_autofocus.comp",
                           "shaders/post/single_pass_depth_of_field_coc.fsh",
                           "shaders/post/single_pass_depth_of_field_main.fsh"}) {
    SCOPED_TRACE(file);
    expect_layout(Layout(row_of(file), "PostDepthOfFieldParamsBuffer"), dof);
  }
  // The state that the autofocus works on is a single member of 16 bytes, in a buffer apart from
  // the parameters.
  expect_layout(Layout(row_of("shaders/post/single_pass_depth_of_field_autofocus.comp"),
                       "PostDepthOfFieldDynamicParamsBuffer"),
                {{"state", 0, 0, 16}});

  using Displace = PostDisplaceParams;
  // The image member is a nested TextureResourceParams. Its size and two of its inner offsets are
  // checked once; for mask and displacement the start is enough, as a start that fits shows that
  // the structure before it has the expected length.
  expect_layout(Layout(row_of("shaders/post/displace.fsh"), "PostDisplaceParamsBuffer"),
                {{"resolution", offsetof(Displace, size)},
                 {"offset_strength", offsetof(Displace, offset_strength)},
                 {"radial_strength", offsetof(Displace, radial_strength)},
                 {"color_separation", offsetof(Displace, color_separation)},
                 {"tag_mask", offsetof(Displace, tag_mask)},
                 {"image", offsetof(Displace, image), 0, sizeof(TextureResourceParams)},
                 {"image.flip_y", offsetof(Displace, image) + offsetof(TextureResourceParams, flip_y)},
                 {"image.scale", offsetof(Displace, image) + offsetof(TextureResourceParams, scale)},
                 {"mask", offsetof(Displace, mask)},
                 {"displacement", offsetof(Displace, displacement)}});

  using Aberration = PostAberrationParams;
  // The block is declared by the radial blur shader, which is the program the table lists for this
  // effect.
  expect_layout(Layout(row_of("shaders/blur/radial.fsh"), "PostAberrationParamsBuffer"),
                {{"resolution", offsetof(Aberration, size)},
                 {"jitter", offsetof(Aberration, jitter)},
                 {"strength", offsetof(Aberration, strength)},
                 {"spread", offsetof(Aberration, spread)},
                 {"tag_mask", offsetof(Aberration, tag_mask)}});
}

// The texture generators' parameter blocks against their C++ twins.
TEST_F(ShaderCheck, TextureGeneratorBlocksMatchTheCppRecords) {
  using FromDepth = FromDepthParams;
  // The C++ record keeps the resolution and its inverse in one member, size, while the shader
  // names them separately. Two floats are 8 bytes, so vInvResolution is expected 8 bytes into it.
  // The same holds for the three generators below.
  expect_layout(Layout(row_of(texgenfromdepthfx::kProgramPath), texgenfromdepthfx::kParamsBlock),
                {{"vResolution", offsetof(FromDepth, size)},
                 {"vInvResolution", offsetof(FromDepth, size) + 8},
                 {"fDepthMin", offsetof(FromDepth, depth_min)},
                 {"fDepthMax", offsetof(FromDepth, depth_max)}});
  using Mask = MaskFromDepthParams;
  // The block mixes floats with whole-number switches, all of them single words. An exchange of
  // two of them would still compile, and these offsets are what catches it.
  expect_layout(Layout(row_of(texgenmaskfromdepthfx::kProgramPath), texgenmaskfromdepthfx::kParamsBlock),
                {{"vResolution", offsetof(Mask, size)},
                 {"vInvResolution", offsetof(Mask, size) + 8},
                 {"fBaseDepth", offsetof(Mask, base_depth)},
                 {"fDepthRange", offsetof(Mask, depth_range)},
                 {"iRepeat", offsetof(Mask, repeat)},
                 {"fRepeatInterval", offsetof(Mask, repeat_interval)},
                 {"fDepthMin", offsetof(Mask, depth_min)},
                 {"fDepthMax", offsetof(Mask, depth_max)},
                 {"iWorldspace", offsetof(Mask, worldspace)},
                 {"iInvert", offsetof(Mask, invert)},
                 {"iIncludeBackground", offsetof(Mask, include_background)}});
  using Tags = MaskFromTagsParams;
  // Behind the shared size there is one word, the mask of tags.
  expect_layout(Layout(row_of(texgenmaskfromtagsfx::kProgramPath), texgenmaskfromtagsfx::kParamsBlock),
                {{"vResolution", offsetof(Tags, size)},
                 {"vInvResolution", offsetof(Tags, size) + 8},
                 {"uTagMask", offsetof(Tags, tag_mask)}});
  using Normal = FromNormalParams;
  // Behind the shared size there is one word, the switch for world space. The path and block name
  // come from the component's own constants, so the path has to match the row in the table.
  expect_layout(Layout(row_of(texgenfromnormalfx::kProgramPath), texgenfromnormalfx::kParamsBlock),
                {{"vResolution", offsetof(Normal, size)},
                 {"vInvResolution", offsetof(Normal, size) + 8},
                 {"iWorldspace", offsetof(Normal, worldspace)}});
}

// The two rows of the merge differ in OUTPUT_FORMAT, and the first, with rgba8, supplies the
// block. The define concerns the image that is written, so one format is enough to check the
// parameters.
TEST_F(ShaderCheck, TextureMergeBlockMatchesTheCppRecord) {
  using Merge = TextureProcessMergeParams;
  // Of the two nested texture records one inner member each is checked, at the record's start plus
  // the member's own offset. Together with the size of the whole structure in the last row, this
  // fixes where both records lie.
  expect_layout(Layout(row_of(texprocessmergefx::kProgramPath), texprocessmergefx::kParamsBlock),
                {{"merge_params.width", offsetof(Merge, width)},
                 {"merge_params.height", offsetof(Merge, height)},
                 {"merge_params.width_inv", offsetof(Merge, width_inv)},
                 {"merge_params.height_inv", offsetof(Merge, height_inv)},
                 {"merge_params.operation", offsetof(Merge, operation)},
                 {"merge_params.output_as_source2", offsetof(Merge, output_as_source2)},
                 {"merge_params.source1_factor", offsetof(Merge, source1_factor)},
                 {"merge_params.source2_factor", offsetof(Merge, source2_factor)},
                 {"merge_params.source1_base", offsetof(Merge, source1_base)},
                 {"merge_params.source2_base", offsetof(Merge, source2_base)},
                 {"merge_params.source1_scale", offsetof(Merge, source1_scale)},
                 {"merge_params.source2_scale", offsetof(Merge, source2_scale)},
                 {"merge_params.source1_params.flip_y", offsetof(Merge, source1) + offsetof(TextureResourceParams, flip_y)},
                 {"merge_params.source2_params.flip_y", offsetof(Merge, source2) + offsetof(TextureResourceParams, flip_y)},
                 {"merge_params", 0, 0, sizeof(Merge)}});
}

}  // namespace
