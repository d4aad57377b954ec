/*
 * Fills a map from shader binding names to buffers, one group of names at a time. Each step takes
 * the map by reference and hands the same map back, which lets a pass chain the calls until
 * buffer_bindings_build moves the result out. Groups assign by name, so a later group replaces an
 * earlier one's entry, except for modifier bindings, which yield to what is there. The global
 * variables are the one piece of state shared between maps, as all of them point at a single
 * static record.
 */
#include "engine/renderer/buffer_bindings.h"

#include <fmt/format.h>

#include <utility>

#include "engine/api/gpu_buffer.h"
#include "engine/core/timestep.h"
#include "engine/renderer/buffers/geometry_bindings.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/light_list.h"
#include "engine/renderer/modifier_code_block.h"
#include "engine/renderer/buffers/particle_buffers.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "system/log.h"
#include "system/timer.h"

namespace {

// The one record every "GlobalVariablesBuffer" binding points at.
GlobalVariables GlobalVariablesRecord;

// A null buffer leaves the map untouched, so a binding already made under that name survives.
void bind_whole(BufferBindingMap& bindings, const std::string& name, const GpuBuffer* buffer) {
  if (buffer) bindings[name] = BufferBinding::Whole(buffer);
}

}  // namespace

BufferBindingMap& buffer_bindings_create(BufferBindingMap& storage) {
  // Drops whatever the storage held, so entries from an earlier use cannot leak into the new
  // chain.
  storage = BufferBindingMap{};
  storage[kMaterialPropertiesBinding] = BufferBinding(MaterialTableRange);
  storage[kLightPropertiesBinding] = BufferBinding(LightListRange);
  return storage;
}

BufferBindingMap& buffer_bindings_add_global_variables(BufferBindingMap& bindings, const Timestep& timestep) {
  GlobalVariablesRecord.time = timestep.time;
  GlobalVariablesRecord.application_time = System::Timer::timerGetElapsed(1.0f);
  GlobalVariablesRecord.time_delta = timestep.delta;
  GlobalVariablesRecord.frame_counter = FrameNumber;
  // Binds the record's address, not a copy of its values, which is why the record is static: a
  // local one would be gone before the map is used.
  bindings[kGlobalVariablesBinding] = BufferBinding::CpuData(&GlobalVariablesRecord, sizeof(GlobalVariablesRecord));
  return bindings;
}

BufferBindingMap& buffer_bindings_add_geometry(BufferBindingMap& bindings, const GeometryInformation* geometry) {
  // The prefixed version binds the geometry's own attributes first, then a fallback buffer under
  // each standard name it lacks, so a shader may declare "VTXUV1" for a geometry without it.
  buffer_bindings_add_geometry_prefixed(geometry, bindings, "");
  return bindings;
}

BufferBindingMap& buffer_bindings_add_hashmap(BufferBindingMap& bindings, const GpuHashMap* map,
                                              const std::string& prefix) {
  if (!map) return bindings;
  bind_whole(bindings, prefix + kHashMapKeysBinding, map->keys);
  // Tested here instead of in bind_whole, which would skip the null without a word. The keys bound
  // above stay in the map either way.
  if (map->values) {
    bindings[prefix + kHashMapValuesBinding] = BufferBinding::Whole(map->values);
  } else {
    LOG_ERROR("Hash map bound under \"%s\" has no values buffer: %s%s left unbound", prefix.c_str(), prefix.c_str(),
              kHashMapValuesBinding);
  }
  return bindings;
}

BufferBindingMap& buffer_bindings_add_instances(BufferBindingMap& bindings, const InstancingBuffers* instances) {
  if (instances)
    instancing_bind_buffers(instances, bindings, "");
  else
    instancing_bind_default_buffers(bindings, "");
  return bindings;
}

BufferBindingMap& buffer_bindings_add_modifier_bindings(BufferBindingMap& bindings, const ModifierCodeBlock* block) {
  if (!block) return bindings;
  // insert keeps an existing entry where operator[] would replace it. Order therefore matters:
  // groups added before this call win over the block, while groups added after it overwrite the
  // block's names.
  for (const auto& [name, binding] : block->bindings) bindings.insert({name, binding});
  return bindings;
}

BufferBindingMap& buffer_bindings_add_particles(BufferBindingMap& bindings, const ParticleBuffers* particles) {
  return buffer_bindings_add_particles_named(bindings, particles, "{}");
}

BufferBindingMap& buffer_bindings_add_particles_named(BufferBindingMap& bindings, const ParticleBuffers* particles,
                                                      const std::string& pattern) {
  if (!particles) return bindings;
  // All three names are formatted before the first binding, so a pattern that throws, such as
  // "Source{", leaves the map unchanged. The pattern needs its "{}": without one the three names
  // come out equal and later buffers replace earlier ones.
  std::string names[3];
  try {
    // fmt::runtime is needed because the pattern is not a compile-time constant; its errors then
    // surface as the exception caught below.
    names[0] = fmt::format(fmt::runtime(pattern), kParticlePositionsBinding);
    names[1] = fmt::format(fmt::runtime(pattern), kParticlePrevPositionsBinding);
    names[2] = fmt::format(fmt::runtime(pattern), kParticleStatesBinding);
  } catch (const fmt::format_error& error) {
    LOG_ERROR("Particle binding pattern \"%s\" cannot be formatted: %s", pattern.c_str(), error.what());
    return bindings;
  }
  // Without a history both names lead to the same buffer, so a shader that subtracts previous from
  // current positions gets zero movement.
  const GpuBuffer* previous = particles->previous_positions ? particles->previous_positions : particles->positions;
  bind_whole(bindings, names[0], particles->positions);
  bind_whole(bindings, names[1], previous);
  bind_whole(bindings, names[2], particles->states);
  return bindings;
}

BufferBindingMap& buffer_bindings_add_raytrace_scene(BufferBindingMap& bindings, const RaytraceScene* scene) {
  if (!scene) return bindings;
  bind_whole(bindings, "VoxelOcclusionBuffer", scene->voxel_occlusion_buffer);
  bind_whole(bindings, "BBoxBuffer", scene->bbox_buffer);
  bind_whole(bindings, "InVertexBuffer", scene->geometry_buffer);
  bind_whole(bindings, "TransformedDataFacesBuffer", scene->faces_buffer);
  bind_whole(bindings, "TransformedDataIndexBuffer", scene->index_buffer);
  bind_whole(bindings, "TransformedDataGeometryBuffer", scene->geometry_buffer);
  bind_whole(bindings, "FacesLinkedListBuffer", scene->face_lists_buffer);
  bind_whole(bindings, "FacesLinkedListTailsBuffer", scene->face_list_tails_buffer);
  bind_whole(bindings, "TransformedDataLocationBuffer", scene->location_buffer);
  return bindings;
}

BufferBindingMap& buffer_bindings_add_raytrace_scene_lit(BufferBindingMap& bindings, const RaytraceScene* scene) {
  // Needed although the shared function checks too, because the scene is read here before that
  // call.
  if (!scene) return bindings;
  bind_whole(bindings, "VoxelLightBuffer", scene->voxel_colours_buffer);
  return buffer_bindings_add_raytrace_scene(bindings, scene);
}

BufferBindingMap buffer_bindings_build(BufferBindingMap& bindings) {
  BufferBindingMap built = std::move(bindings);
  // A moved-from map is only promised to be valid, not empty; clearing it makes the chain's map
  // reliably empty.
  bindings.clear();
  return built;
}
