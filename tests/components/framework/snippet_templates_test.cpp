// The GLSL texts components paste into each other's shaders, byte for byte: the texts
// written out whole against literals, the row-built pairs spot-checked against what
// their rows say, and every include a template names present among the assets.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "components/framework/snippet_templates.h"
#include "engine/core/engine_component.h"
#include "support/text_difference.h"

namespace {

using testsupport::text_difference;

// Looks a pair up by publisher and variant and always hands back a usable reference. A failed
// lookup yields the placeholder pair instead of a null pointer, so a table row can read .call or
// .params directly while the table is being built, and an absent pair shows up as an ordinary text
// mismatch in that row.
const SnippetTemplate& snippet_pair_of(const char* publisher, int variant = 0) {
  // Static because the function returns a reference to it, which has to outlive the call. Its
  // texts are a visible marker and not empty strings: the custom vertex modifier's call is
  // expected to be empty, so an empty placeholder would let a missing pair pass that row.
  static const SnippetTemplate kMissing{"", 0, "<missing>", "<missing>"};
  const SnippetTemplate* found = modifier_snippet_template(publisher, variant);
  return found ? *found : kMissing;
}

// Texts written out whole, each against a literal of its own.
TEST(SnippetTemplates, WholeTextsAreExact) {
  // Both sides are held as strings, so catalogue pairs, free-standing constants and a cut-out
  // piece of a text share one table. The first-block row is such a piece: the template starts with
  // two newlines, putting its first "#if 0" at index 2, so a search from index 3 skips that one,
  // finds the second, and the substring up to there is the first block with its trailing blank
  // line.
  struct Row {
    // Printed only when the row fails; the texts alone would not say which constant or pair they
    // came from.
    const char* label;
    std::string actual;
    std::string expected;
  } rows[] = {
      {"multiply-add call", snippet_pair_of("modifierfactormuladdfx").call,
       "\n\n{\n\tmodifier_factor_mul_add({Name}_params, modifier_factor);\n}\n\n"},
      {"multiply-add params", snippet_pair_of("modifierfactormuladdfx").params,
       "\n\n#include <shaders/modifier_factor/mul_add_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorMulAdd_Params {Name}_params;\n};\n\n"},
      {"absolute call", snippet_pair_of("modifierfactorabsolutefx").call,
       "\n\n{\n\tmodifier_factor.factor = abs(modifier_factor.factor);\n}\n\n"},
      {"absolute params", snippet_pair_of("modifierfactorabsolutefx").params, "\n\n"},
      {"set call", snippet_pair_of("modifierfactorsetfx").call, "\n\n{\n\tmodifier_factor.factor = {Name}_params.value;\n}\n\n"},
      {"set params", snippet_pair_of("modifierfactorsetfx").params,
       "\n\n#ifndef MODIFIER_FACTOR_SET_H\n#define MODIFIER_FACTOR_SET_H\n\nstruct ModifierFactorSet_Params\n{\n"
       "\tfloat value;\n};\n\n#endif\n\nlayout (std140, row_major) uniform {Name}\n{\n\tModifierFactorSet_Params "
       "{Name}_params;\n};\n\n"},
      {"use local position call", snippet_pair_of("modifierfactoruselocalpositionfx").call,
       "\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vLocalPos.xyz;\n#endif\n\n"
       "#ifdef SHADER_TYPE_VERTEX\n\tmodifier_factor.position =  vtx_input.pos.xyz;\n#endif\n}\n\n"},
      {"use local position params", snippet_pair_of("modifierfactoruselocalpositionfx").params, "\n"},
      {"use world position call", snippet_pair_of("modifierfactoruseworldpositionfx").call,
       "\n\n{\n#ifdef SHADER_TYPE_FRAGMENT\n\tmodifier_factor.position = vtx_input.vCameraRelativeWorldPos.xyz + "
       "transform_params.vCameraPosition;\n#endif\n\n#ifdef SHADER_TYPE_VERTEX\n\t{\n\t\t//mat4 "
       "mat_local_to_instance = mat_mul_affine(cs_transforms.mat_local_to_model, "
       "cs_transforms.mat_local_to_instance);\n\t\tmat4 mat_local_to_instance = "
       "mat_mul_affine(cs_transforms.mat_local_to_instance, cs_transforms.mat_local_to_model);\n"
       "\t\tmodifier_factor.position =  vector_transform_by_mat43(vtx_input.pos, mat_local_to_instance).xyz;\n\t}\n"
       "#endif\n}\n\n"},
      {"use world position params", snippet_pair_of("modifierfactoruseworldpositionfx").params, "\n"},
      {"ribbon adapter call", snippet_pair_of("modifierfactorgeometryextruderibboninputadapterfx").call,
       "\n\n{\n\t// gre_inputs - inputs availably only in the dedicated component. hacky\n"
       "\tmodifier_factor_geometry_extrude_ribbon_input_adapter({Name}_params, modifier_factor, cs_transforms, "
       "gre_inputs);\n}\n\n"},
      {"custom vertex modifier params", snippet_pair_of("vertexmodifiercustomfx").params,
       "\n\nstruct {Name}Params\n{\n\tvec3 param0;\n\tfloat _pad0;\n\tvec3 param1;\n\tfloat _pad1;\n\tvec3 "
       "param2;\n\tfloat _pad2;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params "
       "{Name}_params;\n};\n\n"},
      {"custom vertex modifier call (the user's text)", snippet_pair_of("vertexmodifiercustomfx").call, ""},
      {"operator call", kOperatorMulAddCall,
       "\n\n{\n\toperator_mul_add(OperatorMulAddInput input, out OperatorMulAddOutput output);\n}\n\n"},
      {"operator params", kOperatorMulAddParams,
       "\n\n#include <shaders/modifier_factor/mul_add_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tOperatorMulAdd_Params {Name}_params;\n};\n\n"},
      {"material override template", MaterialOverrideTemplate,
       "\n\n"
       "#if 0\n"
       "#define MATERIAL_OVERRIDE_ALBEDO\n"
       "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)\n"
       "{\n\treturn albedo;\n}\n"
       "#endif\n"
       "\n"
       "#if 0\n"
       "#define MATERIAL_OVERRIDE_EMISSIVE\n"
       "vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)\n"
       "{\n\treturn emissive;\n}\n"
       "#endif\n"
       "\n"
       "#if 0\n"
       "#define MATERIAL_OVERRIDE_ROUGHNESS\n"
       "float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, "
       "vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n"
       "{\n\treturn roughness;\n}\n"
       "#endif\n"
       "\n"
       "#if 0\n"
       "#define MATERIAL_OVERRIDE_METALNESS\n"
       "float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)\n"
       "{\n\treturn 1.0;\n}\n"
       "#endif\n"
       "\n"
       "#if 0\n"
       "#define MATERIAL_OVERRIDE_NORMAL\n"
       "vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)\n"
       "{\n\treturn normal;\n}\n"
       "#endif\n"
       "\n"
       "#if 0\n"
       "#define MATERIAL_OVERRIDE_DISCARD\n"
       "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, "
       "vec3 worldNormal, vec3 localNormal)\n"
       "{\n\treturn false;\n}\n"
       "#endif\n\n\n"},
      // The material override template's first block as quoted on its own.
      {"material override template, first block",
       std::string(MaterialOverrideTemplate).substr(0, std::string(MaterialOverrideTemplate).find("#if 0", 3)),
       "\n\n#if 0\n#define MATERIAL_OVERRIDE_ALBEDO\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 "
       "albedo, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn albedo;\n}\n"
       "#endif\n\n"},
      {"voxelizer override", VoxelizerMaterialOverride,
       "\n\n#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 "
       "albedo, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\t//return "
       "vec4(vtx_input.vColor.rgb, 1.0);\n\treturn vec4(1.0);\n}\n\n"},
      {"vertex factor position line", VertexFactorPositionLine,
       "\n\n\tmodifier_factor.position = vtx_input.pos.xyz;\n\n"},
      {"instance factor position line", InstanceFactorPositionLine,
       "\n\n\tmodifier_factor.position = vec3(instance.m0.w, instance.m1.w, instance.m2.w);\n\n"},
      {"particle factor position line", ParticleFactorPositionLine,
       "\n\n\tif (prt_is_alive(p.state))\n\t\tmodifier_factor.position = p.pos.xyz;\n\n"},
  };
  // An empty difference means the two texts agree. The check does not stop the loop, so one run
  // reports every row that has drifted.
  for (const Row& row : rows) EXPECT_EQ(text_difference(row.actual, row.expected), "") << row.label;
}

// Pairs made from row data: call, arguments, includes in order, structure and block kind.
TEST(SnippetTemplates, RowBuiltPairsFollowTheirRows) {
  // Each row names one pair of the catalogue and what its generated texts must be. These pairs are
  // spot checks, chosen to cover several variants, two includes in a fixed order, uniform and
  // buffer blocks, and all three pin types.
  struct Row {
    const char* publisher;
    // Selects among the pairs stored under one publisher name. For the noise publisher, 1 gives
    // the simplex2 call and 2 the voronoi call.
    int variant;
    // Belongs to the pair and not to the publisher: geometryseparatefx is a vertex modifier at
    // variant 0 but a modifier factor at variant 2.
    int32_t pin_type;
    // Null leaves the call unchecked for this row, which is different from an empty string, as
    // that would demand an empty text.
    const char* call;
    // Null leaves the params unchecked in the same way; the second noise row, for example, checks
    // its call alone.
    const char* params;
  } rows[] = {
      {"modifierfactornoisefx", 1, PinTypeModifierFactor,
       "\n\n{\n\tmodifier_factor_noise_simplex2({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
       "\n\n#include <shaders/modifier_factor/noise_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorNoise_Params {Name}_params;\n};\n\n"},
      {"modifierfactornoisefx", 2, PinTypeModifierFactor,
       "\n\n{\n\tmodifier_factor_noise_voronoi({Name}_params, modifier_factor, cs_transforms);\n}\n\n", nullptr},
      {"modifierfactorwrapfx", 0, PinTypeModifierFactor,
       "\n\n{\n\tmodifier_factor_wrap({Name}_params, modifier_factor);\n}\n\n",
       "\n\n#include <shaders/modifier_factor/wrap_factor_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tModifierFactorWrap_Params {Name}_params;\n};\n\n"},
      {"modifierfactorcurvetransferfx", 0, PinTypeModifierFactor, nullptr,
       "\n\n#include <shaders/materials/commons_curves.glsl>\n#include "
       "<shaders/modifier_factor/curve_transfer_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorCurveTransfer_Params {Name}_params;\n};\n\n"},
      {"modifierfactorfrompositionfx", 0, PinTypeModifierFactor,
       "\n\n{\n\tmodifier_factor_from_position({Name}_params, modifier_factor, cs_transforms);\n}\n\n",
       "\n\n#include <shaders/modifier_factor/from_position_factor_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorPosition_Params {Name}_params;\n};\n\n"},
      {"modifierfactorinstanceidfx", 0, PinTypeModifierFactor, nullptr,
       "\n\n#include <shaders/modifier_factor/instance_id_factor_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tModifierFactorInstanceID_Params {Name}_params;\n};\n\n"},
      {"vertexmodifiertexturedisplacefx", 0, PinTypeVertexModifier,
       "\n\n{\n\tvertex_modifier_texture_displace_apply({Name}_params, modifier_factor, vtx_input);\n}\n\n",
       "\n\n#include <shaders/vertex_modifiers/texture_displace_modifier.glsl>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tVertexModifierTextureDisplaceParams {Name}_params;\n};\n\n"},
      {"vertexmodifieruvfx", 0, PinTypeVertexModifier, "\n\n{\n\tvertex_modifier_uv_apply({Name}_params, vtx_input);\n}\n\n",
       nullptr},
      {"geometryseparatefx", 0, PinTypeVertexModifier,
       "\n\n{\n\tvertex_modifier_face_unwrap_apply({Name}_params, modifier_factor, vtx_input);\n}\n\n", nullptr},
      {"geometryseparatefx", 2, PinTypeModifierFactor,
       "\n\n{\n\tmodifier_factor_face_unwrap_factor({Name}_params, modifier_factor);\n}\n\n",
       "\n\n#include <shaders/vertex_modifiers/face_unwrap_modifier.glsl>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tModifierFactorFaceUnwrapFactorParams {Name}_params;\n};\n\n"},
      {"instancemodifierrandomizerfx", 0, PinTypeInstanceModifier,
       "\n\n{\n\tinstance_modifier_randomizer({Name}_params, modifier_factor, instance, id);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/randomizer_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tInstanceModifierRandomizer_Params {Name}_params;\n};\n\n"},
      {"instancemodifierlookatfx", 0, PinTypeInstanceModifier,
       "\n\n{\n\tinstance_modifier_look_at({Name}_params, modifier_factor, instance, id);\n}\n\n",
       "\n\n#include <shaders/instance_modifiers/look_at_inl.comp>\n\nlayout (std140, row_major) uniform "
       "{Name}\n{\n\tInstanceModifierLookAt_Params {Name}_params;\n};\n\n"},
  };
  for (const Row& row : rows) {
    // Publisher and variant together identify the row, since noise and geometryseparatefx each
    // appear twice under the same name.
    SCOPED_TRACE(std::string(row.publisher) + " variant " + std::to_string(row.variant));
    // Calls the lookup itself and not the helper above, because here a missing pair should be
    // reported as a null result and not as a text mismatch.
    const SnippetTemplate* pair = modifier_snippet_template(row.publisher, row.variant);
    // Fatal on purpose: the checks below dereference the pointer, so a missing pair ends the test
    // here and the later rows are not run.
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->pin_type, row.pin_type);
    if (row.call) {
      EXPECT_EQ(text_difference(pair->call, row.call), "");
    }
    if (row.params) {
      EXPECT_EQ(text_difference(pair->params, row.params), "");
    }
  }
  // Lookups that must find nothing. Noise has three variants, numbered 0 to 2, so 3 is one past
  // the end, and clamp has no variant 1; neither falls back to another variant of the same
  // publisher.
  EXPECT_EQ(modifier_snippet_template("modifierfactornoisefx", 3), nullptr);
  EXPECT_EQ(modifier_snippet_template("modifierfactorclampfx", 1), nullptr);
  // The name has to match in full: this is noise's name without its "fx" ending, and a prefix
  // match would wrongly return a pair.
  EXPECT_EQ(modifier_snippet_template("modifierfactornoise"), nullptr);
}

// Checks the text builders on their own, first the layout line for the block kinds listed and then
// both texts for a made-up row, so a failure here points at the builders and not at the
// catalogue's data.
TEST(SnippetTemplates, BlockKindsGiveTheirLayoutLines) {
  // The kind decides three things in the line: the packing (std140, std430 or scalar), the keyword
  // uniform or buffer, and whether readonly stands before it. The shader reads the block by this
  // packing, so the bytes written into the buffer have to follow the same rules.
  const std::pair<SnippetBlock, const char*> rows[] = {
      {SnippetBlock::UniformStd140, "layout (std140, row_major) uniform {Name}"},
      {SnippetBlock::BufferStd140, "layout (std140, row_major) buffer {Name}"},
      {SnippetBlock::BufferStd430, "layout (std430, row_major) buffer {Name}"},
      {SnippetBlock::UniformScalar, "layout (scalar, row_major) uniform {Name}"},
      {SnippetBlock::ReadonlyUniformScalar, "layout (scalar, row_major) readonly uniform {Name}"},
  };
  for (const auto& [block, line] : rows) EXPECT_EQ(snippet_layout_line(block), line);

  // A row without includes still has the empty line before its block; a comment line
  // goes before the call.
  const SnippetRow row{"probe", PinTypeModifierFactor, "f", "a, b", "// why", {}, "S", SnippetBlock::UniformScalar};
  // The block's {Name}_params is put in front of the row's own arguments, so "a, b" becomes
  // f({Name}_params, a, b). The {Name} marker stays in the text as it is; the builder does not
  // replace it.
  EXPECT_EQ(snippet_call_text(row), "\n\n{\n\t// why\n\tf({Name}_params, a, b);\n}\n\n");
  // Three newlines open this text: two that every row-built text starts with and the one that ends
  // the include section. With one include the same pattern reads two newlines, the include line,
  // an empty line and then the layout line.
  EXPECT_EQ(snippet_params_text(row), "\n\n\nlayout (scalar, row_major) uniform {Name}\n{\n\tS {Name}_params;\n};\n\n");
}

// Every publisher's variants are there, and every file the templates include exists
// among the assets.
TEST(SnippetTemplates, CatalogueCoversEveryPublisherAndItsIncludes) {
  // Counts pairs, so each variant of a publisher adds one. Indexing a map creates a missing key
  // with a count of 0, which is what lets the loop below simply increment.
  std::map<int32_t, int> per_pin_type;
  // A set, so a publisher with several variants counts once here although each of its pairs was
  // counted above.
  std::set<std::string> publishers;
  // Also a set: a file named by several pairs is counted once and looked up on disk once.
  std::set<std::string> includes;
  // Group 1 captures the path between the angle brackets, such as
  // shaders/modifier_factor/wrap_factor_inl.comp. Only this form is seen, with one space after the
  // directive; an include written with quotes would be neither counted nor checked for existence.
  const std::regex include_line(R"(#include <([^>]+)>)");
  // Walks the whole catalogue, so adding or removing a pair changes the totals below, and they
  // have to be updated along with it.
  for (const SnippetTemplate& pair : modifier_snippet_templates()) {
    ++per_pin_type[pair.pin_type];
    publishers.insert(pair.publisher);
    // The default-constructed iterator marks the end of the matches. The regex is a named variable
    // outside the loop because the iterator keeps a pointer to it. Only params texts are scanned,
    // as that is where the row builder puts includes.
    for (std::sregex_iterator it(pair.params.begin(), pair.params.end(), include_line), end; it != end; ++it)
      includes.insert((*it)[1].str());
  }
  // 23 factor rows (noise three times) and the four written whole, plus mesh
  // separation's two; 8 vertex-modifier rows, the custom one and mesh separation's; 7
  // instance modifiers.
  EXPECT_EQ(per_pin_type[PinTypeModifierFactor], 29);
  // 8 rows, the custom modifier and one pair of mesh separation make 10.
  EXPECT_EQ(per_pin_type[PinTypeVertexModifier], 10);
  EXPECT_EQ(per_pin_type[PinTypeInstanceModifier], 7);
  // Exactly these three pin types occur. A pair with some other type would leave the three counts
  // above intact and be caught only here.
  EXPECT_EQ(per_pin_type.size(), 3u);
  // 42 publishers stand against 46 pairs (29 + 10 + 7). The four extra pairs are the second and
  // third variants of noise and of mesh separation, whose single name is the 1 in this sum.
  EXPECT_EQ(publishers.size(), 25u + 9u + 1u + 7u);
  // 38 distinct files in total. A new pair that reuses an already included file leaves this number
  // unchanged, while one that brings its own file raises it.
  EXPECT_EQ(includes.size(), 21u + 1u + 9u + 7u);  // the factors', commons_curves, the vertex modifiers'
  // The paths in the shader texts are relative to the assets folder, so they are joined to it
  // under the source directory. The test therefore needs the source tree to be present on the
  // machine where it runs.
  for (const std::string& include : includes)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(SOLVANE_SOURCE_DIR) / "assets" / include)) << include;
}

// Pins the exact spelling of names held as constants. The comparisons go by content, so a changed
// character fails even though code using the constants would still compile.
TEST(SnippetTemplates, SharedNamesOfLowerLayers) {
  EXPECT_STREQ(kShaderCacheFolderName, "shaders_cache");
  EXPECT_STREQ(kShaderGlslFolderName, "shaders_tmp_glsl");
  // The constants are paired with the literals below purely by position, so an addition or
  // reordering has to be made in both arrays at the same place.
  const char* names[] = {kInstanceParamsBuffer,
                         kProcessInstanceModifiersParamsBuffer,
                         kInstancingGeneratorParamsBuffer,
                         kInstancingTraceBouncesParamsBuffer,
                         kBuildRTShadowbufferDispatchElementsParamsBuffer,
                         kBuildRTDispatchElementsParamsBuffer,
                         kApplySkinningParamsBuffer,
                         kTexGenCustomParamsBuffer,
                         kCustomPostprocessParamsBuffer};
  const char* expected[] = {"InstanceParamsBuffer",
                            "ProcessInstanceModifiersParamsBuffer",
                            "InstancingGeneratorParamsBuffer",
                            "InstancingTraceBouncesParamsBuffer",
                            "BuildRTShadowbufferDispatchElementsParamsBuffer",
                            "BuildRTDispatchElementsParamsBuffer",
                            "ApplySkinningParamsBuffer",
                            "TexGenCustomParamsBuffer",
                            "CustomPostprocessParamsBuffer"};
  // The bound comes from the constants' array alone, so the literals must be at least as many.
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_STREQ(names[i], expected[i]);
}

}  // namespace
