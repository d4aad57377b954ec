// The particle modifier and emitter pairs as text, byte for byte: the texts written out
// whole against literals, the per-instance emitter texts of the other kinds against
// their own full texts, and the guarded modifier rows against what each row says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/framework/particle_templates.h"
#include "engine/core/engine_component.h"
#include "support/text_difference.h"

namespace {

using testsupport::text_difference;

// Gives the table entry by reference so a row can read its call or params text directly. The
// variant picks between pairs that share one publisher, and leaving it out asks for variant 0. An
// unknown pair comes back as a marker entry instead of a null pointer, so a wrong key fails a
// comparison rather than ending the whole test run.
const SnippetTemplate& pair_of(const char* publisher, int variant = 0) {
  // Static because the function returns a reference to it, and a local would be gone by the time
  // the caller read its texts. The marker text matches none of the expected texts, so it shows up
  // in the failure message in place of the real one.
  static const SnippetTemplate kMissing{"", 0, "<missing>", "<missing>"};
  // The lookup returns null for a pair it does not know. Checks that expect this must call it
  // directly, as the last test does, since this helper hides the null.
  const SnippetTemplate* found = particle_snippet_template(publisher, variant);
  return found ? *found : kMissing;
}

// One comparison of a generated text with the text it must equal. The rows are filled by position
// and both texts have the same type, so swapping them still compiles and only turns the reported
// difference around. Keep the generated text second and the literal third.
struct TextRow {
  const char* label;
  // Both texts are held as owned strings, so a row stays valid on its own and the comparison works
  // on characters, not on pointers.
  std::string actual;
  std::string expected;
};

// Runs every row even after one has failed, because the check inside is an EXPECT and not an
// ASSERT. One run therefore lists all the texts that changed, each under its label.
void expect_rows(const std::vector<TextRow>& rows) {
  // Equal texts must give an empty difference, and anything else is printed as the failure. This
  // keeps the output to the difference itself, where a plain comparison would print both long
  // shader texts in full.
  for (const TextRow& row : rows) EXPECT_EQ(text_difference(row.actual, row.expected), "") << row.label;
}

// The emitter calls claim their births through prt_birth_claim (slots in order) where a
// shared counter once decided them.
TEST(ParticleTemplates, WholeTextsAreExact) {
  // Texts are compared before {Name} is replaced. Literals are cut by width, so a word may span
  // two pieces, as "modifier_fa" and "ctor" do. The order of claim and emit differs by kind.
  // Primitive, screen, geometry and particles claim first, then emit. Ribbon emits into the copy
  // "tried", claims only if that copy came alive, then stores it in p. Instances looks for a
  // source first, trying up to 8 random ones or taking its own id, and passes a false condition to
  // the claim while the index is still -1. Instance 5 reads transform entries 15, 16 and 17.
  expect_rows({
      {"attractor call", pair_of("particlemodifierattractorfx").call,
       "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_attractor({Name}_params, modifier_fa"
       "ctor, lifecycle_params, p, id);\n\t}\n}\n\n"},
      {"primitive emitter call", pair_of("particleemitterprimitivefx").call,
       "\n\n{\n\tint pending = prt_birth_claim(!prt_is_alive(p.state), {Name}_params.pending);\n\tif (pendin"
       "g > 0)\n\t{\n\t\tparticle_emitter_primitive_emit({Name}_params, lifecycle_params, p, id);\n\t}\n}\n\n"},
      {"screen emitter call", pair_of("particleemitterscreenfx").call,
       "\n\n{\n\tint pending = prt_birth_claim(!prt_is_alive(p.state), {Name}_params.pending);\n\tif (pendin"
       "g > 0)\n\t{\n\t\tparticle_emitter_screen_emit({Name}_params, lifecycle_params, p, id);\n\t}\n}\n\n"},
      {"geometry emitter call", pair_of("particleemittergeometryfx").call,
       "\n\n{\n\tint pending = prt_birth_claim(!prt_is_alive(p.state), {Name}_params.pending);\n\tif (pendin"
       "g > 0)\n\t{\n\t\t// Need a version for each emitter:(\n\t\tparticle_emitter_geometry_emit_{Name}({Na"
       "me}_params, modifier_factor, p, id, pending);\n\t}\n}\n\n"},
      {"particles emitter call", pair_of("particleemitterparticlesfx").call,
       "\n\n{\n\tint pending = prt_birth_claim(!prt_is_alive(p.state), {Name}_params.pending);\n\tif (pendin"
       "g > 0)\n\t{\n\t\t// Need a version for each emitter:(\n\t\tparticle_emitter_particles_emit_{Name}({N"
       "ame}_params, modifier_factor, lifecycle_params, p, id);\n\t}\n}\n\n"},
      {"ribbon emitter call", pair_of("particleemitterribbonfx").call,
       "\n\n{\n\tParticleData tried = p;\n\tif (!prt_is_alive(p.state) && {Name}_params.pending > 0)\n\t{\n\t"
       "\t// NOTE: Need a version for each emitter:(\n\t\tparticle_emitter_ribbon_emit_{Name}({Name}_params,"
       " {Name}_ribbon_render_params, lifecycle_params, tried, id);\n\t}\n\t// NOTE: This will most likely g"
       "ive us nothing in containers with very few particles\n\tbool found = !prt_is_alive(p.state) && prt_i"
       "s_alive(tried.state);\n\tif (prt_birth_claim_try(found, {Name}_params.pending) > 0)\n\t\tp = tried;\n}\n"
       "\n"},
      {"velocity call", pair_of("particlemodifiervelocityfx").call,
       "\n\n{\n\tvec3 modifier_position = {Name}_params.position;\n\tp.pos += {Name}_params.velocity * lifec"
       "ycle_params.time_step * modifier_factor.factor;\n}\n\n"},
      {"velocity params", pair_of("particlemodifiervelocityfx").params,
       "\n\nstruct {Name}Params\n{\n\tvec3 position;\n\tint falloff_mode;\n\tvec3 radius;\n\tint falloff_inv"
       "erse;\n\tvec3 velocity;\n\tfloat time_step;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{"
       "Name}Params {Name}_params;\n};\n\n"},
      {"geometry attractor call", pair_of("particlemodifiergeometryattractorfx").call,
       "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t\n\t\t// just to be on the safe side\n\t\tif (id < {Na"
       "me}_params.nearest_face_buffer_size)\n\t\t{\n\t\t\tuint closest_face_idx = {Name}_closest_face_idx[i"
       "d];\n\t\t\tparticle_modifier_geometry_attractor({Name}_params, lifecycle_params, modifier_factor, p,"
       " id, closest_face_idx);\n\t\t\t{Name}_closest_face_idx[id] = closest_face_idx;\n\t\t}\n\t}\n}\n\n"},
      {"geometry attractor params", pair_of("particlemodifiergeometryattractorfx").params,
       "\n\n#include <shaders/geometry_partitioning/raytrace_buffers.glsl>\n#include <shaders/geometry_parti"
       "tioning/raytrace_commons.glsl>\n#include <shaders/particles/modifiers/geometry_attractor_inl.comp>\n"
       "\nlayout (std430, row_major) buffer {Name}\n{\n\tParticleModifierGeometryAttractorParams {Name}_para"
       "ms;\n\tuint  {Name}_closest_face_idx[];\t\t\t\t\t// 0 == unknown\n};\n\n"},
      {"particles emitter params", pair_of("particleemitterparticlesfx").params,
       "\n\n// Need to do these kinds of gymnastics because substitution has to happen before the inlining\n"
       "#define PARTICLE_EMITTER_PARTICLES_EMIT_NAME particle_emitter_particles_emit_{Name}\n#define PARTICL"
       "E_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME particle_emitter_particles_emit_evaluate_modifier_{N"
       "ame}\n\n// Need to include it here instead of the _inl file because of the substitution\n#ifdef INLI"
       "NE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}\n#inline <INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS"
       "_BLOCK_{Name}>\n#endif\n\n// Need to include it here instead of the _inl file because of the substit"
       "ution\nModifierFactor PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME(ModifierFactor modifier"
       "_factor)\n{\n\tCoordinateSystemTrasforms cs_transforms;\n\tcs_transforms.mat_local_to_model     = ma"
       "t_identity();\n\tcs_transforms.mat_local_to_instance  = mat_identity();\n\tcs_transforms.mat_local_t"
       "o_model_inv = mat_identity();\n\n#ifdef INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}\n#i"
       "nline <INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}>\n#endif\n\treturn modifier_factor;\n"
       "}\n\n// HACK!\n#include_multiple <shaders/emitters/particles_emitter_inl.comp>\n\nlayout (std140, ro"
       "w_major) buffer {Name}\n{\n\tParticleEmitterParticles_Params {Name}_params;\n};\n\n#undef PARTICLE_E"
       "MITTER_PARTICLES_EMIT_NAME\n#undef PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME\n\n"},
      {"instances emitter params", pair_of("particleemitterinstancesfx").params,
       "\n\n#include <shaders/emitters/instances_emitter_inl.comp>\n\nlayout(std430) buffer InstanceTransfor"
       "mBuffer{Name}\n{\n\tvec4 instance_transform_{Name}[];\n};\n\nlayout(std430) buffer InstanceColorBuff"
       "er{Name}\n{\n\tuint instance_color_{Name}[];\n};\n\nlayout (std140, row_major) buffer {Name}\n{\n\tP"
       "articleEmitterInstances_Params {Name}_params;\n};\n\nstruct InstanceParams{Name}\n{\n\tint buffer_ca"
       "pacity;\n\tint stride;\n\tint indices_per_instance;\n\tint instance_count;\n};\n\nlayout(std140) uni"
       "form InstanceParamsBuffer{Name}\n{\n\tInstanceParams{Name} instance_params_{Name};\n};\n\n"},
      {"instances emitter call", pair_of("particleemitterinstancesfx").call,
       "\n\n{\n\tint final_emit_idx = -1;\n\tif (!prt_is_alive(p.state) && {Name}_params.pending > 0)\n\t{\n"
       "\t\tif ({Name}_params.random_source_instance != 0)\n\t\t{\n\t\t\tfor(int pi = 0; pi < 8; pi++)\n\t\t"
       "\t{\n\t\t\t\tconst float golden_ratio = 1.61803398875;\n\t\t\t\tfloat fid = random(float(id) * golde"
       "n_ratio); //* fract(sin(id) * 43758.5453123);\n\t\t\t\tuint  instance_id = uint(fid * 10000000);\n\t"
       "\t\t\tinstance_id = instance_id + uint({Name}_params.seed) + pi * 7919;\n\t\t\t\tinstance_id = insta"
       "nce_id % instance_params_{Name}.instance_count;\n\n\t\t\t\t// lazy check\n\t\t\t\tuint  transform_id"
       "x = instance_id * 3;  // NOTE: This is hardcoded. Think how to make this somehow generic and shared "
       "with other code\n\t\t\t\tvec4  instance_transform0 = instance_transform_{Name}[transform_idx + 0];\n"
       "\n\t\t\t\tfloat s = dot(instance_transform0.xyz, instance_transform0.xyz);\n\t\t\t\tif (s > 0.00001)"
       "\n\t\t\t\t{\n\t\t\t\t\tfinal_emit_idx = int(instance_id);\n\t\t\t\t\tbreak;\n\t\t\t\t}\n\t\t\t}\n\t\t"
       "}\n\t\telse\n\t\t{\n\t\t\tif (id < instance_params_{Name}.instance_count)\n\t\t\t\tfinal_emit_idx = "
       "int(id);\n\t\t}\n\t}\n\n\tint pending = prt_birth_claim_try(final_emit_idx != -1, {Name}_params.pending)"
       ";\n\tif (pending > 0)\n\t{\n\t\tuint  transform_idx = uint(final_emit_idx) * 3;  // NOTE: This is ha"
       "rdcoded. Think how to make this somehow generic and shared with other code\n\t\tvec4  instance_trans"
       "form0 = instance_transform_{Name}[transform_idx + 0];\n\t\tvec4  instance_transform1 = instance_tran"
       "sform_{Name}[transform_idx + 1];\n\t\tvec4  instance_transform2 = instance_transform_{Name}[transfor"
       "m_idx + 2];\n\n\t\tparticle_emitter_instances_emit({Name}_params, instance_transform0, instance_tran"
       "sform1, instance_transform2, p, id);\n\t}\n}\n\n"},
      // The colorize modifier's call keeps its two blanks after modifier_factor's comma.
      {"colorize call", pair_of("particlemodifiercolorizefx").call,
       "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\tparticle_modifier_colorize({Name}_params, modifier_factor,  p, "
       "id);\n\t}\n}\n\n"},
      // The screen emitter shares the primitive emitter's parameters.
      {"screen emitter params", pair_of("particleemitterscreenfx").params,
       "\n\n#include <shaders/emitters/primitive_emitter_inl.comp>\n\nlayout (std140, row_major) buffer "
       "{Name}\n{\n\tParticleEmitterPrimitive_Params {Name}_params;\n};\n\n"},
  });
}

// Geometry and ribbon written out in full, so a slip in the word swap (a singular
// "Particle" renamed, a missed plural, the includes in the wrong place) shows.
TEST(ParticleTemplates, PerInstanceKindsAreTheParticlesTextWithTheirOwnWords) {
  // The expected text is spelled out rather than built from the particles text, since a test
  // repeating the word swap would repeat its mistakes too. The swap turns
  // particle_emitter_particles_emit into particle_emitter_geometry_emit and
  // ParticleEmitterParticles_Params into ParticleEmitterGeometry_Params, leaving the leading
  // "particle" alone. The two raytrace includes come first, with no blank line between them and
  // the comment that follows. The inner include stays an #include_multiple under its HACK comment,
  // as in the particles text.
  const std::string geometry =
      "\n\n#include <shaders/geometry_partitioning/raytrace_buffers.glsl>\n#include <shaders/geometry_parti"
      "tioning/raytrace_commons.glsl>\n// Need to do these kinds of gymnastics because substitution has to "
      "happen before the inlining\n#define PARTICLE_EMITTER_GEOMETRY_EMIT_NAME particle_emitter_geometry_em"
      "it_{Name}\n#define PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME particle_emitter_geometry_e"
      "mit_evaluate_modifier_{Name}\n\n// Need to include it here instead of the _inl file because of the s"
      "ubstitution\n#ifdef INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}\n#inline <INLINE_PARTICLE_E"
      "MITTER_GEOMETRY_PARAMS_BLOCK_{Name}>\n#endif\n\n// Need to include it here instead of the _inl file "
      "because of the substitution\nModifierFactor PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME(Mo"
      "difierFactor modifier_factor)\n{\n\tCoordinateSystemTrasforms cs_transforms;\n\tcs_transforms.mat_lo"
      "cal_to_model     = mat_identity();\n\tcs_transforms.mat_local_to_instance  = mat_identity();\n\tcs_t"
      "ransforms.mat_local_to_model_inv = mat_identity();\n\n#ifdef INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSF"
      "ORM_BLOCK_{Name}\n#inline <INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}>\n#endif\n\tretur"
      "n modifier_factor;\n}\n\n// HACK!\n#include_multiple <shaders/emitters/geometry_emitter_inl.comp>\n\n"
      "layout (std140, row_major) buffer {Name}\n{\n\tParticleEmitterGeometry_Params {Name}_params;\n};\n\n"
      "#undef PARTICLE_EMITTER_GEOMETRY_EMIT_NAME\n#undef PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_"
      "NAME\n\n";
  // Differs from the particles text in more than words: its own declarations come first, and a
  // plain #include after extra blank lines replaces the HACK comment and #include_multiple. The
  // declarations pack a segment count into the low 16 bits of segment_info and the first index
  // into the high 16. So 0x00030005 decodes to 5 segments, first 3 and previous 2. When first is
  // 0, previous wraps to max_segments - 1, which is 7 for 8 segments. Only the RibbonRenderParams
  // structure sits inside the #ifndef guard.
  const std::string ribbon =
      "\n\n#ifndef RIBBON_RENDER_PARAMS_H\n#define RIBBON_RENDER_PARAMS_H\nstruct RibbonRenderParams\n{\n\tint "
      "  max_segments;\n\tint   base_idx;\n\tint   base_segment;\n\tint   particles_per_segment;\n\tfloat thick"
      "ness;\n\tint   lights_num;\n\tint   material_index;\n\tfloat first_segment_time_factor;\n\tint   render_"
      "as_strips;\n\tint   segment_subdivisions;\n\tint   export_ribbon_t_as_modifier_factor;\n\tint   export_s"
      "egment_t_as_modifier_factor;\n};\n#endif\n\nlayout(std140) uniform ribbon_emitter_RibbonRenderParamsBuff"
      "er {\n\tRibbonRenderParams {Name}_ribbon_render_params;\n};\n\nlayout (std430) readonly buffer ribbon_em"
      "itter_ParticleStatesData {\n\tParticleState ribbon_emitter_prt_states[];\n};\n\n// NOTE: This will allow"
      " for only a single emitter of this type!\nlayout(std430) readonly restrict buffer ribbon_emitter_RibbonP"
      "ositionsData {\n\tfloat position[];\n} ribbon_emitter_prt_position_snapshots;\n\nstruct ribbon_emitter_P"
      "articleRibbonState\n{\n\tfloat generation_id;\n\tuint segment_info;\n};\n\nlayout(std430) buffer readonl"
      "y ribbon_emitter_RibbonStatesData {\n\tribbon_emitter_ParticleRibbonState states[];\n} ribbon_emitter_pr"
      "t_states_snapshots;\n\nstruct ParticleRibbonSegmentInfo\n{\n\tuint segments;\t// 0...max_segments-1\n\tu"
      "int first;\t\t// first is always in range, rolling!\n\tuint previous;\t// not stored, just for convenien"
      "ce\n};\n\nParticleRibbonSegmentInfo ribbon_decode_segment_info(RibbonRenderParams ribbon_render_params, "
      "uint segment_info)\n{\n\tParticleRibbonSegmentInfo si;\n\tsi.segments = segment_info & 0xffff;\n\tsi.fir"
      "st = segment_info >> 16;\n\tsi.previous = si.first - 1;\n\tif (si.first == 0)\n\t\tsi.previous = ribbon_"
      "render_params.max_segments - 1;\n\treturn si;\n}\n\n\n// Need to do these kinds of gymnastics because su"
      "bstitution has to happen before the inlining\n#define PARTICLE_EMITTER_RIBBON_EMIT_NAME particle_emitter"
      "_ribbon_emit_{Name}\n#define PARTICLE_EMITTER_RIBBON_EMIT_EVALUATE_MODIFIER_NAME particle_emitter_ribbon"
      "_emit_evaluate_modifier_{Name}\n\n// Need to include it here instead of the _inl file because of the sub"
      "stitution\n#ifdef INLINE_PARTICLE_EMITTER_RIBBON_PARAMS_BLOCK_{Name}\n#inline <INLINE_PARTICLE_EMITTER_R"
      "IBBON_PARAMS_BLOCK_{Name}>\n#endif\n\n// Need to include it here instead of the _inl file because of the"
      " substitution\nModifierFactor PARTICLE_EMITTER_RIBBON_EMIT_EVALUATE_MODIFIER_NAME(ModifierFactor modifie"
      "r_factor)\n{\n\tCoordinateSystemTrasforms cs_transforms;\n\tcs_transforms.mat_local_to_model     = mat_i"
      "dentity();\n\tcs_transforms.mat_local_to_instance  = mat_identity();\n\tcs_transforms.mat_local_to_model"
      "_inv = mat_identity();\n\n#ifdef INLINE_PARTICLE_EMITTER_RIBBON_TRANSFORM_BLOCK_{Name}\n#inline <INLINE_"
      "PARTICLE_EMITTER_RIBBON_TRANSFORM_BLOCK_{Name}>\n#endif\n\treturn modifier_factor;\n}\n\n\n\n#include <s"
      "haders/emitters/ribbon_emitter_inl.comp>\n\nlayout (std140, row_major) buffer {Name}\n{\n\tParticleEmitt"
      "erRibbon_Params {Name}_params;\n};\n\n#undef PARTICLE_EMITTER_RIBBON_EMIT_NAME\n#undef PARTICLE_EMITTER_"
      "RIBBON_EMIT_EVALUATE_MODIFIER_NAME\n\n";
  // Geometry and ribbon are each checked along two routes, the function that builds the text for a
  // kind and the table entry found by publisher, so neither can change without the other. The
  // particles kind is compared with its named constant here, while the table's particles text is
  // held to a full literal in WholeTextsAreExact.
  expect_rows({
      {"geometry kind", particle_emitter_instance_params(ParticleEmitterKind::Geometry), geometry},
      {"geometry emitter params", pair_of("particleemittergeometryfx").params, geometry},
      {"ribbon kind", particle_emitter_instance_params(ParticleEmitterKind::Ribbon), ribbon},
      {"ribbon emitter params", pair_of("particleemitterribbonfx").params, ribbon},
      {"particles kind", particle_emitter_instance_params(ParticleEmitterKind::Particles),
       kParticleEmitterParticlesParams},
  });
  // Searching backwards from position 0 can only match at the very start, so the result is 0 for a
  // prefix and npos otherwise. The literal above is what gets searched, which ties the
  // declarations constant to the spelled-out text as well.
  EXPECT_EQ(ribbon.rfind(kRibbonEmitterDeclarations, 0), 0u) << "the ribbon text starts with its declarations";
}

// The guarded modifier rows: function, argument order after the parameters, include,
// structure and block line of each.
TEST(ParticleTemplates, ModifierRowsSayWhatTheirPublishersPass) {
  // Holds just the parts that change from one guarded modifier to the next; the loop below puts
  // them into one fixed frame for the call and one for the parameters. The velocity modifier has
  // no alive guard and declares its own structure, and the geometry attractor adds a buffer-size
  // test and a second array, so neither fits these frames and both are compared whole in the first
  // test.
  struct Row {
    const char* publisher;
    // Part of the key, not a plain label. The curl publisher appears with 0 and with 1: the second
    // calls particle_modifier_curl_fast but keeps the same include, block line and structure.
    int variant;
    // The argument order is part of what is tested and is not the same everywhere. Attractor and
    // along-path pass modifier_factor before lifecycle_params, swirl and the curl kinds pass them
    // the other way round, kill and colorize leave out lifecycle_params, and noise kill takes
    // neither.
    const char* call;  // the guarded statement
    // File name only; the loop adds the shaders/particles/modifiers/ directory and the angle
    // brackets.
    const char* include;
    // Written out in full because packing, storage and access vary separately: std140 or scalar,
    // buffer or uniform, and readonly on along-path alone. Packing decides the member offsets the
    // shader reads, so changing std140 to scalar here also changes the bytes the block expects
    // from the CPU side.
    const char* layout;
    // Type of the single member in the block. The frame adds the member name {Name}_params, the
    // same name the call passes as its first argument.
    const char* structure;
  } rows[] = {
      {"particlemodifierattractorfx", 0,
       "particle_modifier_attractor({Name}_params, modifier_factor, lifecycle_params, p, id);", "attractor_inl.comp",
       "layout (std140, row_major) buffer {Name}", "ParticleModifierAttractor_Params"},
      {"particlemodifierswirlfx", 0, "particle_modifier_swirl({Name}_params, lifecycle_params, modifier_factor, p, id);",
       "swirl_inl.comp", "layout (std140, row_major) buffer {Name}", "ParticleModifierSwirl_Params"},
      {"particlemodifiercolorizefx", 0, "particle_modifier_colorize({Name}_params, modifier_factor,  p, id);",
       "colorize_inl.comp", "layout (std140, row_major) uniform {Name}", "ParticleModifierColorize_Params"},
      {"particlemodifiernoisekillfx", 0, "particle_modifier_noise_kill({Name}_params, p, id);",
       "noise_kill_inl.comp", "layout (std140, row_major) buffer {Name}", "ParticleModifierNoiseKill_Params"},
      {"particlemodifierkillfx", 0, "particle_modifier_kill({Name}_params, modifier_factor, p, id);", "kill_inl.comp",
       "layout (std140, row_major) uniform {Name}", "ParticleModifierKill_Params"},
      {"particlemodifiercurlfx", 0, "particle_modifier_curl({Name}_params, lifecycle_params, modifier_factor, p, id);",
       "curl_inl.comp", "layout (scalar, row_major) uniform {Name}", "ParticleModifierCurl_Params"},
      {"particlemodifiercurlfx", 1,
       "particle_modifier_curl_fast({Name}_params, lifecycle_params, modifier_factor, p, id);", "curl_inl.comp",
       "layout (scalar, row_major) uniform {Name}", "ParticleModifierCurl_Params"},
      {"particlemodifiervoxelcurlfx", 0,
       "particle_modifier_voxel_curl({Name}_params, lifecycle_params, modifier_factor, p, id);",
       "voxel_curl_inl.comp", "layout (scalar, row_major) uniform {Name}", "ParticleModifierVoxelCurl_Params"},
      {"particlemodifieralongpathfx", 0,
       "particle_modifier_along_path({Name}_params, modifier_factor, lifecycle_params, p, id);",
       "along_path_inl.comp", "layout (scalar, row_major) readonly uniform {Name}",
       "ParticleModifierAlongPath_Params"},
  };
  // The checks in the loop are all EXPECTs, so a row with a wrong call still has its parameters
  // checked, and later rows still run.
  for (const Row& row : rows) {
    // Names the row in any failure below. The variant is included because the publisher alone
    // would not tell the two curl rows apart.
    SCOPED_TRACE(std::string(row.publisher) + " variant " + std::to_string(row.variant));
    const SnippetTemplate& pair = pair_of(row.publisher, row.variant);
    // The pin type is checked apart from the texts, since a pair could carry the right shader code
    // and still be filed under another kind of pin.
    EXPECT_EQ(pair.pin_type, PinTypeParticleModifier);
    // The frame is the alive test around a single statement, indented by two tabs, with two
    // newlines at either end. The row's statement goes in unchanged, so the double blank in the
    // colorize call must survive. Starting from a std::string makes the plus signs join text and
    // the comparison look at characters.
    EXPECT_EQ(pair.call, std::string("\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t") + row.call + "\n\t}\n}\n\n");
    // For swirl this gives the include of shaders/particles/modifiers/swirl_inl.comp, a blank
    // line, the block line, and a body holding only "ParticleModifierSwirl_Params {Name}_params;".
    // The closing brace is followed by a semicolon and two newlines.
    EXPECT_EQ(pair.params, std::string("\n\n#include <shaders/particles/modifiers/") + row.include + ">\n\n" +
                               row.layout + "\n{\n\t" + row.structure + " {Name}_params;\n};\n\n");
  }
  // Curl has variants 0 and 1 in the rows above. Asking for 2 must give null and not fall back to
  // variant 0, or a wrong variant number would quietly select the slower-named call.
  EXPECT_EQ(particle_snippet_template("particlemodifiercurlfx", 2), nullptr);
  EXPECT_EQ(particle_snippet_template("modifierfactormuladdfx"), nullptr) << "factors are not particle pairs";
  // Covers the whole table, including pairs that no row above names, so a newly added pair with
  // another pin type fails here by its publisher. An empty table would pass this loop; the lookups
  // in the earlier checks are what would catch that.
  for (const SnippetTemplate& pair : particle_snippet_templates())
    EXPECT_EQ(pair.pin_type, PinTypeParticleModifier) << pair.publisher;
}

}  // namespace
