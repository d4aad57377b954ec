#pragma once
// The GLSL texts effect components paste into one another's shaders: the call and
// parameter templates that modifier components publish (ModifierSnippet), the default
// material override texts, and the lines consumers insert between blocks.
// - Every text is a process-wide constant, made before or on first use and never
//   changed; publishers copy them, consumers substitute "{Name}" (the instance name,
//   modifier_injection.h) and hand the result to the shader build.
// - The GLSL files the templates include are assets under shaders/ that must declare
//   the functions and structures named here, with these argument orders.
// - Regular pairs are made from a row (call, includes, structure, block kind) by one
//   function each, so every publisher's pair has the same shape; the texts that follow
//   no row are spelled out whole below.
// - Names lower layers share live there: the shader cache's folder names
//   (kShaderCacheFolderName, kShaderGlslFolderName) and the parameter-block names
//   (kInstanceParamsBuffer ...).
// Any thread once made (read only).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/shader/shader_cache.h"
#include "engine/geometry/parameter_block_names.h"

// The block a regular parameter template declares for its one structure instance.
enum class SnippetBlock {
  UniformStd140,          // "layout (std140, row_major) uniform {Name}"
  BufferStd140,           // a storage block (emitters keep their pending counter in one)
  BufferStd430,           // for blocks ending in a run-time sized array
  UniformScalar,
  ReadonlyUniformScalar,
};

// One regular pair as data.
struct SnippetRow {
  const char* publisher;  // class name of the publishing component
  int32_t pin_type;       // of the output it is published on
  const char* function;
  const char* arguments;  // what follows "{Name}_params" in the call
  const char* comment;    // a comment line before the call, or null
  std::array<const char*, 2> includes;  // in order; null: none
  const char* structure;  // the parameter structure
  SnippetBlock block;
};

// "layout (" packing ", row_major) " storage " {Name}".
std::string snippet_layout_line(SnippetBlock block);
// "\n\n{\n\t" [comment "\n\t"] function "({Name}_params, " arguments ");\n}\n\n".
std::string snippet_call_text(const SnippetRow& row);
// "\n\n", an "#include <path>" line per include, an empty line, the layout line,
// "\n{\n\t" structure " {Name}_params;\n};\n\n".
std::string snippet_params_text(const SnippetRow& row);

// A pair as a publisher copies it.
struct SnippetTemplate {
  std::string publisher;
  int32_t pin_type;
  std::string call;
  std::string params;
};

// Every modifier-factor, vertex-modifier and instance-modifier pair, factors first:
// one entry per variant (the noise factor's three noise types in order: default,
// simplex2, voronoi; the mesh-separation component's face-unwrap vertex modifier, then
// its two factors). The custom vertex modifier's call is empty: it publishes the
// user's program text.
const std::vector<SnippetTemplate>& modifier_snippet_templates();
// The pair of a publisher's variant; null when there is none.
const SnippetTemplate* modifier_snippet_template(std::string_view publisher, int variant = 0);

// --- Texts that follow no row, spelled out whole -----------------------------------------

// Absolute value of the factor; no parameter buffer, so no instance name.
inline constexpr char kModifierFactorAbsoluteCall[] =
    "\n\n{\n\tmodifier_factor.factor = abs(modifier_factor.factor);\n}\n\n";
inline constexpr char kModifierFactorAbsoluteParams[] = "\n\n";

// The include guard lets several set factors in one shader share the structure.
inline constexpr char kModifierFactorSetCall[] = "\n\n{\n\tmodifier_factor.factor = {Name}_params.value;\n}\n\n";
inline constexpr char kModifierFactorSetParams[] =
    "\n\n#ifndef MODIFIER_FACTOR_SET_H\n#define MODIFIER_FACTOR_SET_H\n\nstruct ModifierFactorSet_Params\n{\n\tfloat "
    "value;\n};\n\n#endif\n\nlayout (std140, row_major) uniform {Name}\n{\n\tModifierFactorSet_Params "
    "{Name}_params;\n};\n\n";

// The factor position from the element's local or world position; no parameter buffer.
inline constexpr char kModifierFactorUseLocalPositionCall[] =
    "\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vLocalPos.xyz;\n#endif\n\n#ifdef "
    "SHADER_TYPE_VERTEX\n\tmodifier_factor.position =  vtx_input.pos.xyz;\n#endif\n}\n\n";
inline constexpr char kModifierFactorUseLocalPositionParams[] = "\n";
inline constexpr char kModifierFactorUseWorldPositionCall[] =
    "\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vCameraRelativeWorldPos.xyz + "
    "transform_params.vCameraPosition;\n#endif\n\n#ifdef SHADER_TYPE_VERTEX\n\t{\n\t\t//mat4 mat_local_to_instance = "
    "mat_mul_affine(cs_transforms.mat_local_to_model, cs_transforms.mat_local_to_instance);\n\t\tmat4 "
    "mat_local_to_instance = mat_mul_affine(cs_transforms.mat_local_to_instance, "
    "cs_transforms.mat_local_to_model);\n\t\tmodifier_factor.position =  vector_transform_by_mat43(vtx_input.pos, "
    "mat_local_to_instance).xyz;\n\t}\n#endif\n}\n\n";
inline constexpr char kModifierFactorUseWorldPositionParams[] = "\n";

// The custom vertex modifier's structure is named after the instance, so every custom
// modifier in a shader declares its own type: three 3-vectors padded to 16 bytes each.
inline constexpr char kVertexModifierCustomParams[] =
    "\n\nstruct {Name}Params\n{\n\tvec3 param0;\n\tfloat _pad0;\n\tvec3 param1;\n\tfloat _pad1;\n\tvec3 "
    "param2;\n\tfloat _pad2;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params "
    "{Name}_params;\n};\n\n";

// The multiply-add operator's pair, which no component publishes or injects: the call
// is a declaration naming the operator's input and output structures.
inline constexpr char kOperatorMulAddCall[] =
    "\n\n{\n\toperator_mul_add(OperatorMulAddInput input, out OperatorMulAddOutput output);\n}\n\n";
inline constexpr char kOperatorMulAddParams[] =
    "\n\n#include <shaders/modifier_factor/mul_add_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
    "{Name}\n{\n\tOperatorMulAdd_Params {Name}_params;\n};\n\n";

// --- Material override texts -------------------------------------------------------------

// The default override text of every material slot: each of the six hooks present but
// disabled ("#if 0"), returning its input unchanged.
inline constexpr char MaterialOverrideTemplate[] =
    "\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_ALBEDO\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, "
    "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn albedo;\n}\n#endif\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_EMISSIVE\nvec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 "
    "emissive, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn "
    "emissive;\n}\n#endif\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_ROUGHNESS\nfloat getMaterialRoughness(MaterialPropertiesGPU material, float "
    "roughness, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn "
    "roughness;\n}\n#endif\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_METALNESS\nfloat getMaterialMetalness(MaterialPropertiesGPU material, vec3 "
    "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn 1.0;\n}\n#endif\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_NORMAL\nvec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, "
    "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn normal;\n}\n#endif\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_DISCARD\nbool getMaterialDiscard(MaterialPropertiesGPU material, vec3 "
    "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn false;\n}\n#endif\n\n\n";

// The voxelizer's override: voxels take a white albedo.
inline constexpr char VoxelizerMaterialOverride[] =
    "\n\n#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 "
    "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\t//return vec4(vtx_input.vColor.rgb, "
    "1.0);\n\treturn vec4(1.0);\n}\n\n";

// --- Lines consumers insert between blocks -----------------------------------------------

// Before the first factor that follows vertex modifiers: factors downstream of a vertex
// modifier see the modified position.
inline constexpr char VertexFactorPositionLine[] = "\n\n\tmodifier_factor.position = vtx_input.pos.xyz;\n\n";
// Before the first factor that follows instance modifiers: the translation of the
// instance's 3x4 matrix.
inline constexpr char InstanceFactorPositionLine[] =
    "\n\n\tmodifier_factor.position = vec3(instance.m0.w, instance.m1.w, instance.m2.w);\n\n";
// The particle container's position line, for live particles only.
inline constexpr char ParticleFactorPositionLine[] =
    "\n\n\tif (prt_is_alive(p.state))\n\t\tmodifier_factor.position = p.pos.xyz;\n\n";
