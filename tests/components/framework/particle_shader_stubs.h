#pragma once
// A minimal particle lifecycle shader and stand-in include files for the particle
// modifier and emitter pairs, written into a test's scratch asset folder.
// - The consumer runs one invocation per particle slot: it loads p, runs the pasted
//   call blocks (define INLINE_PARTICLE_CALL_BLOCK) with the pasted declarations
//   (INLINE_PARTICLE_PARAMS_BLOCK) in scope, and stores p back. Births are claimed
//   through the real particle_births.glsl, from the ranks of the dead slots bound as
//   "ParticleBirthRanksData" (birth_ranks() makes them), with no record of spent units
//   ("ParticleBirthSpentData" of one word), so each pass has the whole budget, and no
//   try record ("ParticleBirthTriesData" of one word 0).
// - Each stand-in declares its function with exactly the parameter order the pairs
//   pass, every parameter of its own type, so a call with arguments in another order
//   does not compile. Emit functions make the slot live and mark it: pos.x = 1 for a
//   try, pos.y = the pending value handed over (geometry) or the source instance
//   (instances). The ribbon emit leaves odd slots dead, as when no ribbon point is
//   found.
// - commons.glsl and particle_births.glsl are the real assets, copied from the source
//   tree.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "components/framework/modifier_injection.h"
#include "components/framework/snippet_templates.h"
#include "engine/api/shader/shader_types.h"
#include "support/test_dirs.h"

namespace particlestubs {

// One particle slot as the consumer stores it (16 bytes, std430).
struct Slot {
  float pos[3];
  uint32_t state;  // 0: dead
};

inline constexpr const char* kConsumerPath = "probes/particle_lifecycle.comp";

inline constexpr const char* kConsumer = R"(#version 460
#include <shaders/materials/commons.glsl>
layout (local_size_x = 64) in;

// The state word as the ribbon emitter's state buffer declares it.
struct ParticleState
{
	uint word;
};

struct ParticleData
{
	vec3 pos;
	uint state;
};

bool prt_is_alive(uint state)
{
	return state != 0u;
}

struct LifecycleParams
{
	float time_step;
	uint  slot_count;
	float _pad0;
	float _pad1;
};

layout (std140, row_major) uniform LifecycleParamsBuffer
{
	LifecycleParams lifecycle_params;
};

layout (std430) buffer ParticleSlots
{
	ParticleData particles[];
};

#include <shaders/particles/particle_births.glsl>

#inline <INLINE_PARTICLE_PARAMS_BLOCK>

void main()
{
	uint id = prt_birth_begin(lifecycle_params.slot_count);
	if (id >= lifecycle_params.slot_count)
		return;
	ParticleData p = particles[id];
	ModifierFactor modifier_factor;
	modifier_factor.factor = 1.0;
	modifier_factor.position = p.pos;
	modifier_factor.element_id = int(id);
#inline <INLINE_PARTICLE_CALL_BLOCK>
	particles[id] = p;
}
)";

// A guarded modifier stand-in: structure and function, the function's parameters in
// the given order.
inline std::string modifier_stub(const std::string& structure, const std::string& function,
                                 const std::string& parameters) {
  return "#ifndef " + structure + "_STUB\n#define " + structure + "_STUB\nstruct " + structure +
         "\n{\n\tfloat strength;\n\tuint nearest_face_buffer_size;\n\tfloat _pad0;\n\tfloat _pad1;\n};\n#endif\n"
         "void " + function + "(" + structure + " params, " + parameters + ")\n{\n\tp.pos.z += params.strength;\n}\n";
}

inline constexpr const char* kP = "inout ParticleData p";
inline constexpr const char* kF = "ModifierFactor modifier_factor";
inline constexpr const char* kL = "LifecycleParams lifecycle_params";

// Every include file the pairs name, as stand-ins.
inline std::map<std::string, std::string> stub_files() {
  const std::string p = kP, f = kF, l = kL;
  std::map<std::string, std::string> files = {
      {"shaders/particles/modifiers/attractor_inl.comp",
       modifier_stub("ParticleModifierAttractor_Params", "particle_modifier_attractor", f + ", " + l + ", " + p +
                                                                                            ", uint id")},
      {"shaders/particles/modifiers/swirl_inl.comp",
       modifier_stub("ParticleModifierSwirl_Params", "particle_modifier_swirl", l + ", " + f + ", " + p + ", uint id")},
      {"shaders/particles/modifiers/colorize_inl.comp",
       modifier_stub("ParticleModifierColorize_Params", "particle_modifier_colorize", f + ", " + p + ", uint id")},
      {"shaders/particles/modifiers/noise_kill_inl.comp",
       modifier_stub("ParticleModifierNoiseKill_Params", "particle_modifier_noise_kill", p + ", uint id")},
      {"shaders/particles/modifiers/kill_inl.comp",
       modifier_stub("ParticleModifierKill_Params", "particle_modifier_kill", f + ", " + p + ", uint id")},
      {"shaders/particles/modifiers/curl_inl.comp",
       modifier_stub("ParticleModifierCurl_Params", "particle_modifier_curl", l + ", " + f + ", " + p + ", uint id") +
           modifier_stub("ParticleModifierCurl_Params", "particle_modifier_curl_fast",
                         l + ", " + f + ", " + p + ", uint id")},
      {"shaders/particles/modifiers/voxel_curl_inl.comp",
       modifier_stub("ParticleModifierVoxelCurl_Params", "particle_modifier_voxel_curl",
                     l + ", " + f + ", " + p + ", uint id")},
      {"shaders/particles/modifiers/along_path_inl.comp",
       modifier_stub("ParticleModifierAlongPath_Params", "particle_modifier_along_path",
                     f + ", " + l + ", " + p + ", uint id")},
      {"shaders/particles/modifiers/geometry_attractor_inl.comp",
       modifier_stub("ParticleModifierGeometryAttractorParams", "particle_modifier_geometry_attractor",
                     l + ", " + f + ", " + p + ", uint id, inout uint closest_face_idx")},
      {"shaders/geometry_partitioning/raytrace_buffers.glsl", "// ray-trace buffers stand-in\n"},
      {"shaders/geometry_partitioning/raytrace_commons.glsl", "// ray-trace helpers stand-in\n"},
      {"shaders/emitters/primitive_emitter_inl.comp",
       "struct ParticleEmitterPrimitive_Params\n{\n\tint pending;\n\tint _pad0;\n\tint _pad1;\n\tint _pad2;\n};\n"
       "void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, " + l + ", " + p +
           ", uint id)\n{\n\tp.state = 1u;\n\tp.pos = vec3(1.0, 0.0, 0.0);\n}\n"
           "void particle_emitter_screen_emit(ParticleEmitterPrimitive_Params params, " + l + ", " + p +
           ", uint id)\n{\n\tp.state = 1u;\n\tp.pos = vec3(1.0, 0.0, 0.0);\n}\n"},
      // Spliced once per instance: the structure is guarded, the functions carry the
      // names the instance's defines give them.
      {"shaders/emitters/particles_emitter_inl.comp",
       "#ifndef PARTICLES_EMITTER_STUB\n#define PARTICLES_EMITTER_STUB\nstruct ParticleEmitterParticles_Params\n{\n\tint "
       "pending;\n\tint _pad0;\n\tint _pad1;\n\tint _pad2;\n};\n#endif\n"
       "void PARTICLE_EMITTER_PARTICLES_EMIT_NAME(ParticleEmitterParticles_Params params, " + f + ", " + l + ", " + p +
           ", uint id)\n{\n\tModifierFactor own = PARTICLE_EMITTER_PARTICLES_EMIT_EVALUATE_MODIFIER_NAME(modifier_factor);"
           "\n\tp.state = 1u;\n\tp.pos = vec3(1.0, 0.0, own.factor);\n}\n"},
      {"shaders/emitters/geometry_emitter_inl.comp",
       "#ifndef GEOMETRY_EMITTER_STUB\n#define GEOMETRY_EMITTER_STUB\nstruct ParticleEmitterGeometry_Params\n{\n\tint "
       "pending;\n\tint _pad0;\n\tint _pad1;\n\tint _pad2;\n};\n#endif\n"
       "void PARTICLE_EMITTER_GEOMETRY_EMIT_NAME(ParticleEmitterGeometry_Params params, " + f + ", " + p +
           ", uint id, int pending)\n{\n\tModifierFactor own = "
           "PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME(modifier_factor);\n\tp.state = 1u;\n\tp.pos = "
           "vec3(1.0, float(pending), own.factor);\n}\n"},
      {"shaders/emitters/ribbon_emitter_inl.comp",
       "struct ParticleEmitterRibbon_Params\n{\n\tint pending;\n\tint _pad0;\n\tint _pad1;\n\tint _pad2;\n};\n"
       "void PARTICLE_EMITTER_RIBBON_EMIT_NAME(ParticleEmitterRibbon_Params params, RibbonRenderParams render_params, " +
           l + ", " + p +
           ", uint id)\n{\n\tModifierFactor own = PARTICLE_EMITTER_RIBBON_EMIT_EVALUATE_MODIFIER_NAME("
           "modifier_factor_seed(vec3(0.0), 0));\n\tp.pos = vec3(1.0, 0.0, own.factor);\n\tif ((id & 1u) == 0u)\n\t\tp.state = 1u;\n}\n"},
      {"shaders/emitters/instances_emitter_inl.comp",
       "struct ParticleEmitterInstances_Params\n{\n\tfloat seed;\n\tint pending;\n\tint random_source_instance;\n\tint "
       "_pad0;\n};\n"
       "void particle_emitter_instances_emit(ParticleEmitterInstances_Params params, vec4 row0, vec4 row1, vec4 row2, " +
           p + ", uint id)\n{\n\tp.state = 1u;\n\tp.pos = vec3(1.0, row0.w, row1.w);\n}\n"},
  };
  return files;
}

// Writes the consumer, the stand-ins and the real commons.glsl under dir/assets.
inline void write_particle_shader_files(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path assets = dir / "assets";
  fs::create_directories(assets / "shaders" / "materials");
  fs::create_directories(assets / "shaders" / "particles");
  for (const char* file : {"materials/commons.glsl", "particles/particle_births.glsl"}) {
    fs::copy_file(fs::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders" / file, assets / "shaders" / file,
                  fs::copy_options::overwrite_existing);
  }
  testsupport::write_file(assets / kConsumerPath, kConsumer);
  for (const auto& [path, text] : stub_files()) testsupport::write_file(assets / path, text);
}

// The ranks of the dead slots (state 0) as the container's ranking passes leave them:
// per chunk of 32 slots, the mask of its dead slots and the number of dead slots below
// the chunk.
inline std::vector<uint32_t> birth_ranks(const std::vector<Slot>& slots) {
  std::vector<uint32_t> words(((slots.size() + 31) / 32) * 2, 0u);
  uint32_t below = 0;
  for (size_t chunk = 0; chunk * 32 < slots.size(); ++chunk) {
    words[chunk * 2 + 1] = below;
    for (size_t i = chunk * 32; i < slots.size() && i < chunk * 32 + 32; ++i) {
      if (slots[i].state != 0) continue;
      words[chunk * 2] |= 1u << (i - chunk * 32);
      ++below;
    }
  }
  return words;
}

// A pair pasted under an instance name.
struct Pasted {
  std::string call;
  std::string params;
};

inline Pasted paste(const SnippetTemplate& pair, const std::string& name) {
  return {replace_name_placeholder(pair.call, name), replace_name_placeholder(pair.params, name)};
}

// The consumer's defines for pairs pasted in order.
inline ShaderDefines consumer_defines(const std::vector<Pasted>& pasted) {
  std::string calls, params;
  for (const Pasted& one : pasted) {
    calls += one.call;
    params += one.params;
  }
  ShaderDefines defines;
  defines["INLINE_PARTICLE_PARAMS_BLOCK"] = params;
  defines["INLINE_PARTICLE_CALL_BLOCK"] = calls;
  return defines;
}

}  // namespace particlestubs
