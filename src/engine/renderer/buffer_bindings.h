#pragma once
// The shared binding chain: a pass builds the buffer map it binds from the groups nearly
// every pass shares, in one expression: buffer_bindings_create, any of the add functions
// (each returns the map it was given), then buffer_bindings_build or the map passed on.
// - create: the frame's material table and light list ("MaterialPropertiesDataBuffer",
//   "LightPropertiesBuffer"), copied as they are at the call; a map made before the
//   frame's upload holds the previous frame's (or the empty binding before the first).
// - Every add overwrites a name already in the map, except add_modifier_bindings, which
//   never replaces a binding already there.
// - Buffers are bound whole: {buffer, its size, 0}. "GlobalVariablesBuffer" is CPU data
//   of one static record that every add_global_variables call rewrites; a map bound
//   after a later call sees the later values.
// - A null geometry, particle set, hash map, modifier block or scene adds nothing (the
//   command context then reports the names a shader misses and skips its pass); a null
//   instance set binds the default set.
// Main thread only.
#include <cstdint>
#include <string>

#include "engine/api/binding_map.h"

struct GeometryInformation;
struct GpuHashMap;
struct InstancingBuffers;
struct ModifierCodeBlock;
struct ParticleBuffers;
struct RaytraceScene;
struct Timestep;

// "GlobalVariablesBuffer"; twin of GlobalVariables in shaders/materials/commons.glsl.
struct GlobalVariables {
  float time = 0.0f;              // the timestep's time, seconds
  float application_time = 0.0f; // timerGetElapsed(1.0) at the call
  float time_delta = 0.0f;        // the timestep's delta
  int32_t frame_counter = 0;      // FrameNumber
};
static_assert(sizeof(GlobalVariables) == 16);

inline constexpr const char* kMaterialPropertiesBinding = "MaterialPropertiesDataBuffer";
inline constexpr const char* kLightPropertiesBinding = "LightPropertiesBuffer";
inline constexpr const char* kGlobalVariablesBinding = "GlobalVariablesBuffer";
inline constexpr const char* kHashMapKeysBinding = "HashMapKeysBuffer";
inline constexpr const char* kHashMapValuesBinding = "HashMapValuesBuffer";
inline constexpr const char* kParticlePositionsBinding = "ParticlePositionsData";
inline constexpr const char* kParticlePrevPositionsBinding = "ParticlePrevPositionsData";
inline constexpr const char* kParticleStatesBinding = "ParticleStatesData";

// An empty map in place, with the material table and light list of the frame.
BufferBindingMap& buffer_bindings_create(BufferBindingMap& storage);
// Rewrites the global variables record from the timestep, the application time and the
// frame counter, and binds it as CPU data.
BufferBindingMap& buffer_bindings_add_global_variables(BufferBindingMap& bindings, const Timestep& timestep);
// The geometry's attributes (with the standard fallbacks) and its header, unprefixed.
BufferBindingMap& buffer_bindings_add_geometry(BufferBindingMap& bindings, const GeometryInformation* geometry);
// prefix + "HashMapKeysBuffer" and prefix + "HashMapValuesBuffer". Meant for maps: a set
// binds its keys only, and that is logged as an error.
BufferBindingMap& buffer_bindings_add_hashmap(BufferBindingMap& bindings, const GpuHashMap* map,
                                              const std::string& prefix);
// The instance set's buffers, or the default set's for null.
BufferBindingMap& buffer_bindings_add_instances(BufferBindingMap& bindings, const InstancingBuffers* instances);
// The block's own bindings (its modifiers' parameter buffers), names not yet in the map.
BufferBindingMap& buffer_bindings_add_modifier_bindings(BufferBindingMap& bindings, const ModifierCodeBlock* block);
// Positions, previous positions (the positions again without a history) and states.
BufferBindingMap& buffer_bindings_add_particles(BufferBindingMap& bindings, const ParticleBuffers* particles);
// As add_particles, each name formatted through the pattern ("{}" stands for the plain
// name: "Source{}" gives "SourceParticlePositionsData"). A pattern that cannot be
// formatted is logged and binds nothing.
BufferBindingMap& buffer_bindings_add_particles_named(BufferBindingMap& bindings, const ParticleBuffers* particles,
                                                      const std::string& pattern);
// The ray-traced scene's voxel occlusion, bounds, transformed geometry (as both
// "InVertexBuffer" and "TransformedDataGeometryBuffer"), faces, indices, face lists and
// locations; buffers the scene has not made are left out.
BufferBindingMap& buffer_bindings_add_raytrace_scene(BufferBindingMap& bindings, const RaytraceScene* scene);
// "VoxelLightBuffer" first, then the bindings of add_raytrace_scene.
BufferBindingMap& buffer_bindings_add_raytrace_scene_lit(BufferBindingMap& bindings, const RaytraceScene* scene);
// The finished map, moved out of the chain; the chain's map is left empty.
BufferBindingMap buffer_bindings_build(BufferBindingMap& bindings);
