/*
 * Holds a table of expected results for eleven modifier factors, built once by cases() and read by
 * id, block and text. An entry pairs the starting variables with the block words they should
 * produce, then a list of edits with the words expected after them. The small text helpers
 * assemble the shader snippets that several entries share, and entries with a different shape
 * spell theirs out. The table and kRows depend on each other: an id in one has to appear in the
 * other.
 */
#pragma once
// The transfer, index, property and position-source factors as data, for the CPU and
// the device tests alike: each member's registry row, variables, block shape, the texts
// it publishes (spelled out as the family's documents give them), when it uploads, and
// its block for the defaults and for edited values, with the words no field covers.
#include <cstdint>
#include <string>
#include <vector>

#include "arithmetic_cases.h"
#include "support/variable_table.h"

namespace transfer_source_position {

using arithmetic::F;
using arithmetic::I;
using arithmetic::Words;

// Wraps the shared member record with what these factors need on top of it. Entries in cases()
// fill it by position, so reordering or inserting a field shifts the initialisers.
struct FactorCase {
  arithmetic::MemberCase member;
  // Not derivable from the buffer kind: Instance ID and Hash set it with storage blocks, From
  // Color and From Custom with uniform blocks, and Particle Property leaves it false although it
  // too has a Modifier Function.
  bool per_pass;                // written and uploaded at every render item call
  // The expected word lists still carry a 0 at these places so that later indices line up.
  // Quantize Position lists 3 because std140 starts a vec3 on a 16-byte boundary: Step fills words
  // 0 to 2 and Offset begins at word 4. In Shift Position a scalar follows the vec3 directly and
  // takes word 3, so nothing is listed.
  std::vector<size_t> unwritten;  // word indices no field covers (stay as made)
};

// {Name} stays in the result as literal text; neither argument replaces it. Tabs and line breaks
// are part of the expected text, so changing the layout here changes the expectation of the
// entries that use it.
inline std::string uniform_params(const char* include, const char* structure) {
  return std::string("\n\n#include <shaders/modifier_factor/") + include +
         ">\n\nlayout (std140, row_major) uniform {Name}\n{\n\t" + structure + " {Name}_params;\n};\n\n";
}
// Differs from uniform_params only in the keyword buffer, which declares a storage block. Instance
// ID and Hash use it.
inline std::string storage_params(const char* include, const char* structure) {
  return std::string("\n\n#include <shaders/modifier_factor/") + include +
         ">\n\nlayout (std140, row_major) buffer {Name}\n{\n\t" + structure + " {Name}_params;\n};\n\n";
}
// with_transforms adds cs_transforms as a third argument, so call("f", true) holds
// f({Name}_params, modifier_factor, cs_transforms); between braces. The curve, wave, instance and
// hash entries pass false.
inline std::string call(const char* function, bool with_transforms) {
  return std::string("\n\n{\n\t") + function + "({Name}_params, modifier_factor" +
         (with_transforms ? ", cs_transforms" : "") + ");\n}\n\n";
}

// Covers both shader stages in one text, and the preprocessor keeps the matching branch. There is
// no {Name} because this factor has no block, which is also why its parameter text is a lone line
// break. The double space after the equals sign belongs to the expected text.
inline const char kUseLocalCall[] =
    "\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vLocalPos.xyz;\n#endif\n\n#ifdef "
    "SHADER_TYPE_VERTEX\n\tmodifier_factor.position =  vtx_input.pos.xyz;\n#endif\n}\n\n";
// The fragment branch adds the camera position back to a camera-relative one, while the vertex
// branch composes the two matrices and transforms the input position. The commented-out GLSL line
// with the operands swapped is part of the text and has to stay.
inline const char kUseWorldCall[] =
    "\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vCameraRelativeWorldPos.xyz + "
    "transform_params.vCameraPosition;\n#endif\n\n#ifdef SHADER_TYPE_VERTEX\n\t{\n\t\t//mat4 mat_local_to_instance = "
    "mat_mul_affine(cs_transforms.mat_local_to_model, cs_transforms.mat_local_to_instance);\n\t\tmat4 "
    "mat_local_to_instance = mat_mul_affine(cs_transforms.mat_local_to_instance, "
    "cs_transforms.mat_local_to_model);\n\t\tmodifier_factor.position =  vector_transform_by_mat43(vtx_input.pos, "
    "mat_local_to_instance).xyz;\n\t}\n#endif\n}\n\n";

// Block size is four bytes per listed word, so the 20 of Curve Transfer matches its five words.
// Word order follows the block, not the variable list: Particle Property lists Modifier Function
// first but stores Property in word 0. A variable may have no word, like the Info text, and a word
// may have no variable, like word 1 of From Custom, which is still expected to be 0.
inline const std::vector<FactorCase>& cases() {
  // The edits probe conversions. Choices and switches drop the fraction, so 4.9 is stored as 4 and
  // 0.5 as 0. An edit to a vector or colour changes its first component only: Offset 2.5 becomes
  // 2.5, 0, 0. Multipler 25 is stored as 25 although its listed range ends at 10, so no clamping
  // is expected.
  static const std::vector<FactorCase> all = {
      {{111, "ModifierFactorCurveTransfer", "Modifier Factor: Curve Transfer", "modifierfactorcurvetransferfx",
        {{"Curve", CvarTypeCurve, {0, 0, 0, 0}, 0, 0, false},
         {"Input Range Min", CvarTypeFloat, {0, 0, 0, 0}, 0, 1, false},
         {"Input Range Max", CvarTypeFloat, {1, 0, 0, 0}, 0, 1, false},
         {"Output Amplitude", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true},
         {"Output Base Value", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, true}},
        20, {I(-1), F(0), F(1), F(1), F(0)},
        {{"Input Range Min", 0.25f}, {"Input Range Max", 0.75f}, {"Output Amplitude", -2.0f},
         {"Output Base Value", 0.5f}},
        {I(-1), F(0.25f), F(0.75f), F(-2.0f), F(0.5f)},
        call("modifier_factor_curve_transfer", false),
        "\n\n#include <shaders/materials/commons_curves.glsl>\n#include "
        "<shaders/modifier_factor/curve_transfer_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
        "{Name}\n{\n\tModifierFactorCurveTransfer_Params {Name}_params;\n};\n\n"},
       false, {}},
      {{110, "ModifierFactorWaveTransfer", "Modifier Factor: Wave Transfer", "modifierfactorwavetransferfx",
        {{"Wave Type", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, true},
         {"Modulate", CvarTypeBool, {0, 0, 0, 0}, 0, 0, false},
         {"Frequency", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
         {"Phase Shift", CvarTypeFloat, {0, 0, 0, 0}, 0, 10, true},
         {"Amplitude", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true},
         {"Base Value", CvarTypeFloat, {0, 0, 0, 0}, 0, 10, true}},
        24, {I(0), I(0), F(1), F(0), F(1), F(0)},
        {{"Wave Type", 2.9f}, {"Modulate", 0.5f}, {"Frequency", 2.5f}, {"Phase Shift", 0.25f}, {"Amplitude", -3.0f},
         {"Base Value", 0.5f}},
        {I(2), I(0), F(2.5f), F(0.25f), F(-3.0f), F(0.5f)},
        call("modifier_factor_wave_transfer", false),
        uniform_params("wave_transfer_factor_inl.comp", "ModifierFactorWaveTransfer_Params")},
       false, {}},
      {{114, "ModifierFactorInstanceID", "Modifier Factor: Instance ID", "modifierfactorinstanceidfx",
        {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Multiplier", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
         {"Range", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true},
         {"Base", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, true},
         {"Info", CvarTypeText, {0, 0, 0, 0}, 0, 0, false}},
        16, {I(0), F(1), F(1), F(0)},
        {{"Modifier Function", 4.9f}, {"Multiplier", 3.0f}, {"Range", -2.0f}, {"Base", 1.0f}},
        {I(4), F(3.0f), F(-2.0f), F(1.0f)},
        call("modifier_factor_instance_id", false),
        storage_params("instance_id_factor_inl.comp", "ModifierFactorInstanceID_Params")},
       true, {}},
      {{115, "ModifierFactorHash", "Modifier Factor: Hash", "modifierfactorhashfx",
        {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Multiplier", CvarTypeFloat, {1, 0, 0, 0}, 0, 10, true},
         {"Range", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true},
         {"Base", CvarTypeFloat, {0, 0, 0, 0}, -10, 10, true}},
        16, {I(0), F(1), F(1), F(0)},
        {{"Modifier Function", 2.0f}, {"Multiplier", 0.5f}, {"Range", 0.0f}, {"Base", -1.0f}},
        {I(2), F(0.5f), F(0.0f), F(-1.0f)},
        call("modifier_factor_hash", false), storage_params("hash_factor_inl.comp", "ModifierFactorHash_Params")},
       true, {}},
      {{117, "ModifierFactorShiftPosition", "Modifier Factor: Shift Position", "modifierfactorshiftpositionfx",
        {{"Offset", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Shift X", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
         {"Shift Y", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
         {"Shift Z", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true}},
        24, {F(0), F(0), F(0), I(1), I(1), I(1)},
        {{"Offset", 2.5f}, {"Shift Y", 0.5f}},
        {F(2.5f), F(0), F(0), I(1), I(0), I(1)},
        call("modifier_factor_shift_position", true),
        uniform_params("shift_position_factor_inl.comp", "ModifierFactorShiftPosition_Params")},
       false, {}},
      {{116, "ModifierFactorQuantizePosition", "Modifier Factor: Quantize Position",
        "modifierfactorquantizepositionfx",
        {{"Step", CvarTypeVec3, {1, 1, 1, 0}, 0, 0, true},
         {"Offset", CvarTypeVec3, {0, 0, 0, 0}, 0, 0, true},
         {"Quantize X", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
         {"Quantize Y", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true},
         {"Quantize Z", CvarTypeBool, {1, 0, 0, 0}, 0, 0, true}},
        40, {F(1), F(1), F(1), 0, F(0), F(0), F(0), I(1), I(1), I(1)},
        {{"Step", 0.0f}, {"Offset", -0.5f}, {"Quantize Z", 0.0f}},
        {F(0), F(1), F(1), 0, F(-0.5f), F(0), F(0), I(1), I(1), I(0)},
        call("modifier_factor_quantize_position", true),
        uniform_params("quantize_position_factor_inl.comp", "ModifierFactorQuantizePosition_Params")},
       false, {3}},
      {{126, "ModifierFactorUseLocalPosition", "Modifier Factor: Use Local Position",
        "modifierfactoruselocalpositionfx", {}, 0, {}, {}, {}, kUseLocalCall, "\n"},
       false, {}},
      {{125, "ModifierFactorUseWorldPosition", "Modifier Factor: Use World Position",
        "modifierfactoruseworldpositionfx", {}, 0, {}, {}, {}, kUseWorldCall, "\n"},
       false, {}},
      {{121, "ModifierFactorFromColor", "Modifier Factor: From Color", "modifierfactorfromcolorfx",
        {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Color Factor", CvarTypeColor, {0.33f, 0.33f, 0.33f, 0.0f}, 0, 0, false}},
        32, {F(0.33f), F(0.33f), F(0.33f), F(0), I(0), 0, 0, 0},
        {{"Color Factor", 0.0f}, {"Modifier Function", 1.0f}},
        {F(0), F(0.33f), F(0.33f), F(0), I(1), 0, 0, 0},
        call("modifier_factor_from_color", true),
        uniform_params("from_color_factor_inl.comp", "ModifierFactorFromColor_Params")},
       true, {5, 6, 7}},
      {{120, "ModifierFactorFromCustom", "Modifier Factor: From Custom", "modifierfactorfromcustomfx",
        {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false}},
        16, {I(0), I(0), 0, 0},
        {{"Modifier Function", 3.0f}},
        {I(3), I(0), 0, 0},
        call("modifier_factor_from_custom", true),
        uniform_params("from_custom_factor_inl.comp", "ModifierFactorFromCustom_Params")},
       true, {2, 3}},
      {{129, "ModifierFactorFromParticleProperty", "Modifier Factor: Particle Property",
        "modifierfactorfromparticlepropertyfx",
        {{"Modifier Function", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Property", CvarTypeChoice, {0, 0, 0, 0}, 0, 0, false},
         {"Multipler", CvarTypeFloat, {1, 0, 0, 0}, -10, 10, true}},
        16, {I(0), I(0), F(1), 0},
        {{"Property", 2.0f}, {"Modifier Function", 1.0f}, {"Multipler", 25.0f}},
        {I(2), I(1), F(25.0f), 0},
        call("modifier_factor_from_particle_property", true),
        uniform_params("from_particle_property_factor_inl.comp", "ModifierFactorFromParticleProperty_Params")},
       false, {3}},
  };
  // The reference stays valid until the program ends, since the vector is static. Entries are not
  // sorted by id (111 comes before 110), so look one up by its id and not by its place in kRows.
  return all;
}

// The rows the tests install and clear.
inline constexpr int kRows[] = {110, 111, 114, 115, 116, 117, 120, 121, 125, 126, 129};

}  // namespace transfer_source_position
