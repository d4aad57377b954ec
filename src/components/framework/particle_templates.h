#pragma once
// The GLSL pairs particle modifiers and particle emitters publish on their "modifier"
// output (pin type 11) for the particle container to paste into its simulation shader:
// the same call/parameter shape and "{Name}" placeholder as snippet_templates.h.
// - Modifier calls run only for live particles. An emitter call claims through
//   prt_birth_claim (particle_births.glsl, in the consumer): the k-th emitter call fills
//   the run of dead slots, in slot order, that follows the budgets of the calls before
//   it, so a pass gives the same particles whatever order the device runs slots in. The
//   ribbon and instances emitters, whose try can find no source, claim through
//   prt_birth_claim_try: a failed try costs no unit.
// - The geometry, particles and ribbon emitters compile their include file once per
//   instance: two defines rename its functions to carry the instance name. Their
//   parameter texts come from one text (kind PARTICLES) by swapping the kind's words.
// - The ribbon emitter's blocks have fixed "ribbon_emitter_" names, so a shader holds at
//   most one ribbon emitter; a second gives duplicate declarations.
// - The consumer declares p (the particle record, with its state), id (its slot),
//   lifecycle_params, modifier_factor, prt_is_alive and prt_birth_claim; the include files named here
//   must declare the functions with these argument orders.
// Any thread once made (read only).
#include <string>
#include <string_view>
#include <vector>

#include "components/framework/snippet_templates.h"

// Every particle modifier and emitter pair: modifiers first (the curl modifier's plain
// variant, then its fast one), then emitters.
const std::vector<SnippetTemplate>& particle_snippet_templates();
// The pair of a publisher's variant; null when there is none.
const SnippetTemplate* particle_snippet_template(std::string_view publisher, int variant = 0);

// "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t" function "({Name}_params, " arguments
// ");\n\t}\n}\n\n".
std::string particle_modifier_call_text(const SnippetRow& row);
// The call of an emitter whose emit function is shared by all instances: a dead slot is
// a candidate, and the emit runs when the claim gives it a unit.
std::string particle_emitter_call_text(std::string_view function, std::string_view arguments);

// The emitters compiled once per instance.
enum class ParticleEmitterKind { Particles, Geometry, Ribbon };
// Their parameter texts. Geometry adds the two ray-trace includes at the top; Ribbon
// starts with kRibbonEmitterDeclarations, has two empty lines where the "// HACK!" line
// stands and takes its file with a plain include.
std::string particle_emitter_instance_params(ParticleEmitterKind kind);

// --- Texts spelled out whole --------------------------------------------------------------

// Moves every particle by the velocity; not guarded by the live test. The structure is
// named after the instance, so each velocity modifier declares its own type.
inline constexpr char kParticleModifierVelocityCall[] =
    "\n\n{\n\tvec3 modifier_position = {Name}_params.position;\n\tp.pos += {Name}_params.velocity * "
    "lifecycle_params.time_step * modifier_factor.factor;\n}\n\n";
inline constexpr char kParticleModifierVelocityParams[] =
    "\n\nstruct {Name}Params\n{\n\tvec3 position;\n\tint falloff_mode;\n\tvec3 radius;\n\tint falloff_inverse;\n\tvec3 "
    "velocity;\n\tfloat time_step;\n};\n\nlayout (std140, row_major) uniform {Name}\n{\n\t{Name}Params "
    "{Name}_params;\n};\n\n";

// The closest face found so far per particle (0: unknown) lives after the parameters in
// the same buffer; particles beyond its length are skipped.
inline constexpr char kParticleModifierGeometryAttractorCall[] =
    "\n\n{\n\tif (prt_is_alive(p.state))\n\t{\n\t\t\n\t\t// just to be on the safe side\n\t\tif (id < "
    "{Name}_params.nearest_face_buffer_size)\n\t\t{\n\t\t\tuint closest_face_idx = "
    "{Name}_closest_face_idx[id];\n\t\t\tparticle_modifier_geometry_attractor({Name}_params, lifecycle_params, "
    "modifier_factor, p, id, closest_face_idx);\n\t\t\t{Name}_closest_face_idx[id] = closest_face_idx;\n\t\t}\n\t}\n}"
    "\n\n";
inline constexpr char kParticleModifierGeometryAttractorParams[] =
    "\n\n#include <shaders/geometry_partitioning/raytrace_buffers.glsl>\n#include "
    "<shaders/geometry_partitioning/raytrace_commons.glsl>\n#include "
    "<shaders/particles/modifiers/geometry_attractor_inl.comp>\n\nlayout (std430, row_major) buffer "
    "{Name}\n{\n\tParticleModifierGeometryAttractorParams {Name}_params;\n\tuint  "
    "{Name}_closest_face_idx[];\t\t\t\t\t// 0 == unknown\n};\n\n";

// The geometry emitter hands its emit function the units left, its own included.
inline constexpr char kParticleEmitterGeometryCall[] =
    "\n\n{\n\tint pending = prt_birth_claim(!prt_is_alive(p.state), {Name}_params.pending);\n\tif (pending > 0)\n\t{"
    "\n\t\t// Need a version for each emitter:(\n\t\tparticle_emitter_geometry_emit_{Name}({Name}_params, "
    "modifier_factor, p, id, pending);\n\t}\n}\n\n";
// A source that yields nothing leaves the slot dead; its unit is spent.
inline constexpr char kParticleEmitterParticlesCall[] =
    "\n\n{\n\tint pending = prt_birth_claim(!prt_is_alive(p.state), {Name}_params.pending);\n\tif (pending > 0)\n\t{"
    "\n\t\t// Need a version for each emitter:(\n\t\tparticle_emitter_particles_emit_{Name}({Name}_params, "
    "modifier_factor, lifecycle_params, p, id);\n\t}\n}\n\n";
// A ribbon emit is tried on a copy first: a slot whose try found no ribbon point stays
// dead and untouched, and costs no unit.
inline constexpr char kParticleEmitterRibbonCall[] =
    "\n\n{\n\tParticleData tried = p;\n\tif (!prt_is_alive(p.state) && {Name}_params.pending > 0)\n\t{\n\t\t// "
    "NOTE: Need a version for each emitter:(\n\t\tparticle_emitter_ribbon_emit_{Name}({Name}_params, "
    "{Name}_ribbon_render_params, lifecycle_params, tried, id);\n\t}\n\t// NOTE: This will most likely give us "
    "nothing in containers with very few particles\n\tbool found = !prt_is_alive(p.state) && "
    "prt_is_alive(tried.state);\n\tif (prt_birth_claim_try(found, {Name}_params.pending) > 0)\n\t\tp = tried;\n}\n\n";

// The per-instance parameter text of kind PARTICLES; the other kinds derive from it.
inline constexpr char kParticleEmitterParticlesParams[] =
    "\n\n// Need to do these kinds of gymnastics because substitution has to happen before the inlining\n#define "
    "PARTICLE_EMITTER_PARTICLES_EMIT_NAME particle_emitter_particles_emit_{Name}\n#define "
    "PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME particle_emitter_particles_emit_evaluate_modifier_{Name}\n"
    "\n// Need to include it here instead of the _inl file because of the substitution\n#ifdef "
    "INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}\n#inline "
    "<INLINE_PARTICLE_EMITTER_PARTICLES_PARAMS_BLOCK_{Name}>\n#endif\n\n// Need to include it here instead of the _inl "
    "file because of the substitution\nModifierFactor PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME("
    "ModifierFactor modifier_factor)\n{\n\tCoordinateSystemTrasforms cs_transforms;\n\tcs_transforms.mat_local_to_model"
    "     = mat_identity();\n\tcs_transforms.mat_local_to_instance  = mat_identity();\n\t"
    "cs_transforms.mat_local_to_model_inv = mat_identity();\n\n#ifdef "
    "INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}\n#inline "
    "<INLINE_PARTICLE_EMITTER_PARTICLES_TRANSFORM_BLOCK_{Name}>\n#endif\n\treturn modifier_factor;\n}\n\n// HACK!\n"
    "#include_multiple <shaders/emitters/particles_emitter_inl.comp>\n\nlayout (std140, row_major) buffer "
    "{Name}\n{\n\tParticleEmitterParticles_Params {Name}_params;\n};\n\n#undef "
    "PARTICLE_EMITTER_PARTICLES_EMIT_NAME\n#undef PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME\n\n";

// What the ribbon emitter reads of the ribbon renderer it follows: its render
// parameters (48 bytes, std140), particle states, position snapshots and ribbon states,
// and the decoding of a packed segment word (count low, first segment high).
inline constexpr char kRibbonEmitterDeclarations[] =
    "\n\n#ifndef RIBBON_RENDER_PARAMS_H\n#define RIBBON_RENDER_PARAMS_H\nstruct RibbonRenderParams\n{\n\tint   "
    "max_segments;\n\tint   base_idx;\n\tint   base_segment;\n\tint   particles_per_segment;\n\tfloat thickness;\n\tint "
    "  lights_num;\n\tint   material_index;\n\tfloat first_segment_time_factor;\n\tint   render_as_strips;\n\tint   "
    "segment_subdivisions;\n\tint   export_ribbon_t_as_modifier_factor;\n\tint   "
    "export_segment_t_as_modifier_factor;\n};\n#endif\n\nlayout(std140) uniform "
    "ribbon_emitter_RibbonRenderParamsBuffer {\n\tRibbonRenderParams {Name}_ribbon_render_params;\n};\n\nlayout "
    "(std430) readonly buffer ribbon_emitter_ParticleStatesData {\n\tParticleState ribbon_emitter_prt_states[];\n};"
    "\n\n// NOTE: This will allow for only a single emitter of this type!\nlayout(std430) readonly restrict buffer "
    "ribbon_emitter_RibbonPositionsData {\n\tfloat position[];\n} ribbon_emitter_prt_position_snapshots;\n\nstruct "
    "ribbon_emitter_ParticleRibbonState\n{\n\tfloat generation_id;\n\tuint segment_info;\n};\n\nlayout(std430) buffer "
    "readonly ribbon_emitter_RibbonStatesData {\n\tribbon_emitter_ParticleRibbonState states[];\n} "
    "ribbon_emitter_prt_states_snapshots;\n\nstruct ParticleRibbonSegmentInfo\n{\n\tuint segments;\t// "
    "0...max_segments-1\n\tuint first;\t\t// first is always in range, rolling!\n\tuint previous;\t// not stored, "
    "just for convenience\n};\n\nParticleRibbonSegmentInfo ribbon_decode_segment_info(RibbonRenderParams "
    "ribbon_render_params, uint segment_info)\n{\n\tParticleRibbonSegmentInfo si;\n\tsi.segments = segment_info & "
    "0xffff;\n\tsi.first = segment_info >> 16;\n\tsi.previous = si.first - 1;\n\tif (si.first == 0)\n\t\tsi.previous "
    "= ribbon_render_params.max_segments - 1;\n\treturn si;\n}\n";

// The instances emitter picks a source instance itself: at random among instances not
// scaled to nothing (eight tries), or the slot's own index in sequential mode. The
// transform stride of 3 rows is written into the text.
inline constexpr char kParticleEmitterInstancesCall[] =
    "\n\n{\n\tint final_emit_idx = -1;\n\tif (!prt_is_alive(p.state) && {Name}_params.pending > 0)\n\t{\n\t\tif "
    "({Name}_params.random_source_instance != 0)\n\t\t{\n\t\t\tfor(int pi = 0; pi < 8; pi++)\n\t\t\t{\n\t\t\t\tconst "
    "float golden_ratio = 1.61803398875;\n\t\t\t\tfloat fid = random(float(id) * golden_ratio); //* fract(sin(id) * "
    "43758.5453123);\n\t\t\t\tuint  instance_id = uint(fid * 10000000);\n\t\t\t\tinstance_id = instance_id + "
    "uint({Name}_params.seed) + pi * 7919;\n\t\t\t\tinstance_id = instance_id % "
    "instance_params_{Name}.instance_count;\n\n\t\t\t\t// lazy check\n\t\t\t\tuint  transform_idx = instance_id * 3;  "
    "// NOTE: This is hardcoded. Think how to make this somehow generic and shared with other code\n\t\t\t\tvec4  "
    "instance_transform0 = instance_transform_{Name}[transform_idx + 0];\n\n\t\t\t\tfloat s = "
    "dot(instance_transform0.xyz, instance_transform0.xyz);\n\t\t\t\tif (s > 0.00001)\n\t\t\t\t{\n\t\t\t\t\t"
    "final_emit_idx = int(instance_id);\n\t\t\t\t\tbreak;\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t\telse\n\t\t{\n\t\t\tif (id "
    "< instance_params_{Name}.instance_count)\n\t\t\t\tfinal_emit_idx = int(id);\n\t\t}\n\t}\n\n\tint pending = "
    "prt_birth_claim_try(final_emit_idx != -1, {Name}_params.pending);\n\tif (pending > 0)\n\t{\n\t\t"
    "uint  transform_idx = uint(final_emit_idx) * 3;  // NOTE: This is hardcoded. Think how to make this somehow "
    "generic and shared with other code\n\t\tvec4  instance_transform0 = instance_transform_{Name}[transform_idx "
    "+ 0];\n\t\tvec4  instance_transform1 = instance_transform_{Name}[transform_idx + 1];\n\t\tvec4  "
    "instance_transform2 = instance_transform_{Name}[transform_idx + 2];\n\n\t\tparticle_emitter_instances_emit("
    "{Name}_params, instance_transform0, instance_transform1, instance_transform2, p, id);\n\t}\n}\n\n";
// An instance buffer set whose block names carry the instance name, so every instances
// emitter reads its own set.
inline constexpr char kParticleEmitterInstancesParams[] =
    "\n\n#include <shaders/emitters/instances_emitter_inl.comp>\n\nlayout(std430) buffer "
    "InstanceTransformBuffer{Name}\n{\n\tvec4 instance_transform_{Name}[];\n};\n\nlayout(std430) buffer "
    "InstanceColorBuffer{Name}\n{\n\tuint instance_color_{Name}[];\n};\n\nlayout (std140, row_major) buffer "
    "{Name}\n{\n\tParticleEmitterInstances_Params {Name}_params;\n};\n\nstruct InstanceParams{Name}\n{\n\tint "
    "buffer_capacity;\n\tint stride;\n\tint indices_per_instance;\n\tint instance_count;\n};\n\nlayout(std140) uniform "
    "InstanceParamsBuffer{Name}\n{\n\tInstanceParams{Name} instance_params_{Name};\n};\n\n";
