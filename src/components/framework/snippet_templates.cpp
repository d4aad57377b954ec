/*
 * Expands a constant table of rows into pairs of GLSL text, a call block and the parameter block
 * it reads, and serves them from a catalogue built once on first use. build_catalogue walks the
 * table in several filtered passes and puts the pairs that follow no row between them, so the
 * catalogue order differs from the table order. Lookup goes by publisher name and counts matches,
 * which makes the relative order of one publisher's rows its variant numbering. The "{Name}" marks
 * stay literal in every text made here, because the instance name is filled in only after a pair
 * has been copied.
 */
#include "components/framework/snippet_templates.h"

#include <fmt/format.h>

#include "engine/core/engine_component.h"

namespace {

// Both kinds use std140 packing, so a parameter structure has the same member offsets whichever of
// the two its row picks. Only the storage keyword in the layout line changes.
constexpr SnippetBlock U = SnippetBlock::UniformStd140;
constexpr SnippetBlock B = SnippetBlock::BufferStd140;

// The pin type is also what the passes in build_catalogue filter on. Apart from the
// mesh-separation rows, a row with a type other than these three would match no pass and be left
// out of the catalogue.
constexpr int32_t F = PinTypeModifierFactor;
constexpr int32_t V = PinTypeVertexModifier;
constexpr int32_t I = PinTypeInstanceModifier;

// Arguments after "{Name}_params".
constexpr const char* kF = "modifier_factor";
// Argument lists are pasted into the call verbatim, so the shader must have a variable of each
// listed name in scope where the call lands, here cs_transforms as well as modifier_factor.
constexpr const char* kFT = "modifier_factor, cs_transforms";

// Rows that need this list it as their first include. Includes are written in array order, so its
// declarations come before the factor file that follows.
constexpr const char* kCurves = "shaders/materials/commons_curves.glsl";
constexpr const char* kFaceUnwrap = "shaders/vertex_modifiers/face_unwrap_modifier.glsl";

// The regular pairs, in catalogue order. A publisher with variants has one row per
// variant, in variant order.
constexpr SnippetRow kRegularRows[] = {
    // Modifier factors ("mf").
    {"modifierfactormuladdfx", F, "modifier_factor_mul_add", kF, nullptr,
     {"shaders/modifier_factor/mul_add_factor_inl.comp"}, "ModifierFactorMulAdd_Params", U},
    {"modifierfactorclampfx", F, "modifier_factor_clamp", kF, nullptr,
     {"shaders/modifier_factor/clamp_factor_inl.comp"}, "ModifierFactorClamp_Params", U},
    {"modifierfactornoisefx", F, "modifier_factor_noise_default", kFT, nullptr,
     {"shaders/modifier_factor/noise_factor_inl.comp"}, "ModifierFactorNoise_Params", U},
    {"modifierfactornoisefx", F, "modifier_factor_noise_simplex2", kFT, nullptr,
     {"shaders/modifier_factor/noise_factor_inl.comp"}, "ModifierFactorNoise_Params", U},
    {"modifierfactornoisefx", F, "modifier_factor_noise_voronoi", kFT, nullptr,
     {"shaders/modifier_factor/noise_factor_inl.comp"}, "ModifierFactorNoise_Params", U},
    {"modifierfactorwrapfx", F, "modifier_factor_wrap", kF, nullptr, {"shaders/modifier_factor/wrap_factor_inl.comp"},
     "ModifierFactorWrap_Params", B},
    {"modifierfactorwavetransferfx", F, "modifier_factor_wave_transfer", kF, nullptr,
     {"shaders/modifier_factor/wave_transfer_factor_inl.comp"}, "ModifierFactorWaveTransfer_Params", U},
    {"modifierfactorcurvetransferfx", F, "modifier_factor_curve_transfer", kF, nullptr,
     {kCurves, "shaders/modifier_factor/curve_transfer_factor_inl.comp"}, "ModifierFactorCurveTransfer_Params", U},
    {"modifierfactordistanceradialfx", F, "modifier_factor_distance_radial", kFT, nullptr,
     {kCurves, "shaders/modifier_factor/distance_radial_factor_inl.comp"}, "ModifierFactorDistanceRadial_Params", U},
    {"modifierfactordistanceplanefx", F, "modifier_factor_distance_plane", kFT, nullptr,
     {kCurves, "shaders/modifier_factor/distance_plane_factor_inl.comp"}, "ModifierFactorDistancePlane_Params", U},
    {"modifierfactorinstanceidfx", F, "modifier_factor_instance_id", kF, nullptr,
     {"shaders/modifier_factor/instance_id_factor_inl.comp"}, "ModifierFactorInstanceID_Params", B},
    {"modifierfactorhashfx", F, "modifier_factor_hash", kF, nullptr, {"shaders/modifier_factor/hash_factor_inl.comp"},
     "ModifierFactorHash_Params", B},
    {"modifierfactorquantizepositionfx", F, "modifier_factor_quantize_position", kFT, nullptr,
     {"shaders/modifier_factor/quantize_position_factor_inl.comp"}, "ModifierFactorQuantizePosition_Params", U},
    {"modifierfactorshiftpositionfx", F, "modifier_factor_shift_position", kFT, nullptr,
     {"shaders/modifier_factor/shift_position_factor_inl.comp"}, "ModifierFactorShiftPosition_Params", U},
    {"modifierfactorrangeremapfx", F, "modifier_factor_range_remap", kF, nullptr,
     {"shaders/modifier_factor/rangeremap_factor_inl.comp"}, "ModifierFactorRangeRemap_Params", U},
    {"modifierfactornormalfx", F, "modifier_factor_normal", kFT, nullptr,
     {"shaders/modifier_factor/normal_factor_inl.comp"}, "ModifierFactorNormal_Params", U},
    {"modifierfactorfromcustomfx", F, "modifier_factor_from_custom", kFT, nullptr,
     {"shaders/modifier_factor/from_custom_factor_inl.comp"}, "ModifierFactorFromCustom_Params", U},
    {"modifierfactorfromcolorfx", F, "modifier_factor_from_color", kFT, nullptr,
     {"shaders/modifier_factor/from_color_factor_inl.comp"}, "ModifierFactorFromColor_Params", U},
    {"modifierfactorfrompositionfx", F, "modifier_factor_from_position", kFT, nullptr,
     {"shaders/modifier_factor/from_position_factor_inl.comp"}, "ModifierFactorPosition_Params", U},
    {"modifierfactorfrustumcullfx", F, "modifier_factor_frustum_cull", kFT, nullptr,
     {"shaders/modifier_factor/frustum_cull_factor_inl.comp"}, "ModifierFactorFrustumCull_Params", U},
    {"modifierfactorfromparticlepropertyfx", F, "modifier_factor_from_particle_property", kFT, nullptr,
     {"shaders/modifier_factor/from_particle_property_factor_inl.comp"}, "ModifierFactorFromParticleProperty_Params",
     U},
    {"modifierfactormeshproximityfx", F, "modifier_factor_mesh_proximity", kFT, nullptr,
     {"shaders/modifier_factor/mesh_proximity_factor_inl.comp"}, "ModifierFactorMeshProximity_Params", U},
    // gre_inputs exists only in the ribbon-extrusion shader of the geometry components.
    {"modifierfactorgeometryextruderibboninputadapterfx", F, "modifier_factor_geometry_extrude_ribbon_input_adapter",
     "modifier_factor, cs_transforms, gre_inputs",
     "// gre_inputs - inputs availably only in the dedicated component. hacky",
     {"shaders/modifier_factor/geometry_extrude_ribbon_input_adapter_inl.comp"},
     "ModifierFactorGeometryExtrudeRibbonInputAdapterParams", U},

    // Vertex modifiers ("vm").
    {"vertexmodifiernoisefx", V, "vertex_modifier_noise_apply", "modifier_factor, vtx_input, cs_transforms", nullptr,
     {"shaders/vertex_modifiers/noise_modifier.glsl"}, "VertexModifierNoiseParams", U},
    {"vertexmodifiertwistfx", V, "vertex_modifier_twist_apply", "vtx_input", nullptr,
     {"shaders/vertex_modifiers/twist_modifier.glsl"}, "VertexModifierTwistParams", U},
    {"vertexmodifieruvfx", V, "vertex_modifier_uv_apply", "vtx_input", nullptr,
     {"shaders/vertex_modifiers/uv_modifier.glsl"}, "VertexModifierUVParams", U},
    {"vertexmodifierdisplacefx", V, "vertex_modifier_displace_apply", "modifier_factor, vtx_input, cs_transforms",
     nullptr, {"shaders/vertex_modifiers/displace_modifier.glsl"}, "VertexModifierDisplaceParams", U},
    {"vertexmodifiertexturedisplacefx", V, "vertex_modifier_texture_displace_apply", "modifier_factor, vtx_input",
     nullptr, {"shaders/vertex_modifiers/texture_displace_modifier.glsl"}, "VertexModifierTextureDisplaceParams", U},
    {"vertexmodifiergerstnerwavesfx", V, "vertex_modifier_gerstner_waves_apply", "modifier_factor, vtx_input", nullptr,
     {"shaders/vertex_modifiers/gerstner_waves_modifier.glsl"}, "VertexModifierGerstnerWavesParams", U},
    {"vertexmodifiercolorizefx", V, "vertex_modifier_colorize_apply", "modifier_factor, vtx_input", nullptr,
     {"shaders/vertex_modifiers/colorize_modifier.glsl"}, "VertexModifierColorizeParams", U},
    {"vertexmodifierquantizefx", V, "vertex_modifier_quantize_apply", "modifier_factor, vtx_input, cs_transforms",
     nullptr, {"shaders/vertex_modifiers/quantize_modifier.glsl"}, "VertexModifierQuantizeParams", U},

    // The mesh-separation geometry component: a vertex modifier and two factors over
    // one include.
    {"geometryseparatefx", V, "vertex_modifier_face_unwrap_apply", "modifier_factor, vtx_input", nullptr, {kFaceUnwrap},
     "VertexModifierFaceUnwrapParams", U},
    {"geometryseparatefx", F, "modifier_factor_face_unwrap_face_idx", kF, nullptr, {kFaceUnwrap},
     "ModifierFactorFaceUnwrapFaceIdxParams", U},
    {"geometryseparatefx", F, "modifier_factor_face_unwrap_factor", kF, nullptr, {kFaceUnwrap},
     "ModifierFactorFaceUnwrapFactorParams", U},

    // Instance modifiers ("im"): instance is the instance record being generated, id
    // its index.
    {"instancemodifierrandomizerfx", I, "instance_modifier_randomizer", "modifier_factor, instance, id", nullptr,
     {"shaders/instance_modifiers/randomizer_inl.comp"}, "InstanceModifierRandomizer_Params", B},
    {"instancemodifierrandomizer2fx", I, "instance_modifier_randomizer_v2", "modifier_factor, instance, id", nullptr,
     {"shaders/instance_modifiers/randomizer_inl_v2.comp"}, "InstanceModifierRandomizerV2_Params", U},
    {"instancemodifierfactortocolorfx", I, "instance_modifier_factor_to_color", "modifier_factor, instance", nullptr,
     {"shaders/instance_modifiers/factor_to_color_inl.comp"}, "InstanceModifierFactorToColor_Params", B},
    {"instancemodifierfactortoscalefx", I, "instance_modifier_factor_to_scale", "modifier_factor, instance", nullptr,
     {"shaders/instance_modifiers/factor_to_scale_inl.comp"}, "InstanceModifierFactorToScale_Params", B},
    {"instancemodifierfactortorotationfx", I, "instance_modifier_factor_to_rotation", "modifier_factor, instance",
     nullptr, {"shaders/instance_modifiers/factor_to_rotation_inl.comp"}, "InstanceModifierFactorToRotation_Params", B},
    {"instancemodifierfactortoflipbookfx", I, "instance_modifier_factor_to_flipbook", "modifier_factor, instance",
     nullptr, {"shaders/instance_modifiers/factor_to_flipbook_inl.comp"}, "InstanceModifierFactorToFlipbook_Params", B},
    {"instancemodifierlookatfx", I, "instance_modifier_look_at", "modifier_factor, instance, id", nullptr,
     {"shaders/instance_modifiers/look_at_inl.comp"}, "InstanceModifierLookAt_Params", U},
};

// Both texts are generated here, once per row. The braces fill SnippetTemplate by position, so the
// arguments must stay in the order of its fields, and the publisher name is copied into a string
// the entry owns.
void add_row(std::vector<SnippetTemplate>& all, const SnippetRow& row) {
  all.push_back({row.publisher, row.pin_type, snippet_call_text(row), snippet_params_text(row)});
}

// The view makes this a comparison of characters. Comparing the plain pointer with the literal
// would compare addresses.
bool from_mesh_separation(const SnippetRow& row) { return std::string_view(row.publisher) == "geometryseparatefx"; }

// Each pass keeps the table order among the rows it accepts. The result is factors, then vertex
// modifiers, then the three mesh-separation pairs, then instance modifiers. Each row must be
// accepted by exactly one pass: a second match would add a duplicate and shift the publisher's
// later variants.
std::vector<SnippetTemplate> build_catalogue() {
  std::vector<SnippetTemplate> all;
  // Factors: the rows, then the four spelled out whole.
  for (const SnippetRow& row : kRegularRows)
    if (row.pin_type == F && !from_mesh_separation(row)) add_row(all, row);
  // These publishers have no row in the table, so each of the four is its publisher's only entry
  // and is found as variant 0.
  all.push_back({"modifierfactorabsolutefx", F, kModifierFactorAbsoluteCall, kModifierFactorAbsoluteParams});
  all.push_back({"modifierfactorsetfx", F, kModifierFactorSetCall, kModifierFactorSetParams});
  all.push_back({"modifierfactoruselocalpositionfx", F, kModifierFactorUseLocalPositionCall,
                 kModifierFactorUseLocalPositionParams});
  all.push_back({"modifierfactoruseworldpositionfx", F, kModifierFactorUseWorldPositionCall,
                 kModifierFactorUseWorldPositionParams});
  // Vertex modifiers, the custom one after the rows; then mesh separation's three.
  for (const SnippetRow& row : kRegularRows)
    if (row.pin_type == V && !from_mesh_separation(row)) add_row(all, row);
  // The entry exists although its call is empty, so a lookup still returns a pair with the
  // parameter text. Whoever uses it has to provide the call.
  all.push_back({"vertexmodifiercustomfx", V, std::string(), kVertexModifierCustomParams});
  // This pass ignores the pin type on purpose, keeping the three rows together in table order:
  // variant 0 is the vertex modifier, 1 the face index factor and 2 the face unwrap factor. Had
  // the factor pass taken its two rows, they would come first and the vertex modifier would become
  // variant 2.
  for (const SnippetRow& row : kRegularRows)
    if (from_mesh_separation(row)) add_row(all, row);
  // No mesh-separation test is needed here because none of those rows is an instance modifier.
  // Adding one that is would put it in the catalogue twice, once from the pass above and once from
  // this one.
  for (const SnippetRow& row : kRegularRows)
    if (row.pin_type == I) add_row(all, row);
  return all;
}

}  // namespace

std::string snippet_layout_line(SnippetBlock block) {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // an enumerator added without its line. The literals are returned as they are and never used as
  // format strings, hence the single braces around Name.
  switch (block) {
    case SnippetBlock::UniformStd140: return "layout (std140, row_major) uniform {Name}";
    case SnippetBlock::BufferStd140: return "layout (std140, row_major) buffer {Name}";
    case SnippetBlock::BufferStd430: return "layout (std430, row_major) buffer {Name}";
    case SnippetBlock::UniformScalar: return "layout (scalar, row_major) uniform {Name}";
    case SnippetBlock::ReadonlyUniformScalar: return "layout (scalar, row_major) readonly uniform {Name}";
  }
  // Reached only for a value outside the enumerators. The parameter text would then have an empty
  // line in place of the layout line.
  return std::string();
}

// The clamp row, for example, gives a braced block whose one statement is
// modifier_factor_clamp({Name}_params, modifier_factor); and the braces keep each pasted call in a
// scope of its own.
std::string snippet_call_text(const SnippetRow& row) {
  std::string text = "\n\n{\n\t";
  // The row's comment is pasted as it stands, so it must bring its own comment slashes, as the
  // ribbon row does. The line break after it ends the comment before the call starts.
  if (row.comment) text += fmt::format("{0}\n\t", row.comment);
  // Doubled braces are how fmt writes a literal brace, so {{Name}} comes out as {Name} and }} as
  // the closing brace of the block.
  text += fmt::format("{0}({{Name}}_params, {1});\n}}\n\n", row.function, row.arguments);
  return text;
}

// The block gets no instance name of its own, so GLSL makes its member {Name}_params visible at
// global scope, which is how the text from snippet_call_text can name it directly. Both functions
// must therefore spell that member the same way.
std::string snippet_params_text(const SnippetRow& row) {
  std::string text = "\n\n";
  // A row that lists one path leaves the second array slot null, and null slots are skipped
  // without leaving a line.
  for (const char* include : row.includes)
    if (include) text += fmt::format("#include <{0}>\n", include);
  // The layout line is appended by plain concatenation. Inside a format string its {Name} would be
  // read as a named argument.
  text += "\n" + snippet_layout_line(row.block);
  text += fmt::format("\n{{\n\t{0} {{Name}}_params;\n}};\n\n", row.structure);
  return text;
}

const std::vector<SnippetTemplate>& modifier_snippet_templates() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // calls wait for it. The vector is never changed afterwards, so references and entry pointers
  // handed out stay valid until the program's statics are destroyed.
  static const std::vector<SnippetTemplate> catalogue = build_catalogue();
  return catalogue;
}

// Scans the catalogue from the start. The result points into the shared catalogue, so the caller
// must not free it.
const SnippetTemplate* modifier_snippet_template(std::string_view publisher, int variant) {
  for (const SnippetTemplate& entry : modifier_snippet_templates()) {
    if (entry.publisher != publisher) continue;
    // The counter drops only on entries of this publisher. For the noise factor with variant 2 the
    // three matches see 2, 1 and 0, so the third, voronoi, is returned. A variant of -1 moves away
    // from zero and ends in null, as does one past the last match.
    if (variant-- == 0) return &entry;
  }
  return nullptr;
}
