#include "components/geometry/geometry_animation_baker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/skinned_mesh.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

// The card-0 copy of a source mesh with kAnimationBakerCards cards; null for a
// source the CPU holds no data of, or when the mesh cannot be made.
GeometryInformation* bake_copy(const GeometryInformation* source) {
  if (!source || source->gpu_allocated) return nullptr;
  for (const GpuBuffer* buffer : source->attribute_buffers)
    if (buffer && !buffer->cpu_data) return nullptr;
  const uint32_t surfaces = static_cast<uint32_t>(source->surfaces.size());
  GeometryInformation* mesh = geomCreate(source->vertex_count, kAnimationBakerCards, 1024, surfaces, source->attributes);
  if (!mesh) return nullptr;
  // The new buffers hold zeros on both sides: not dirty, so that gpubufferCopy copies on
  // the GPU as well as on the CPU and nothing needs an upload (unless the source itself
  // holds changes the GPU has not seen, which then mark the copy dirty).
  for (GpuBuffer* buffer : mesh->attribute_buffers)
    if (buffer) buffer->dirty = false;
  const size_t attributes = std::min(source->attribute_buffers.size(), mesh->attribute_buffers.size());
  for (size_t a = 0; a < attributes; ++a) gpubufferCopy(source->attribute_buffers[a], mesh->attribute_buffers[a]);
  for (size_t s = 0; s < source->surfaces.size() && s < mesh->surfaces.size(); ++s) {
    const Surface* from = source->surfaces[s];
    Surface* to = mesh->surfaces[s];
    to->Resize(from->triangle_count);
    // Only the first triangle_count triangles are read, and the copy writes all of them.
    if (to->index_buffer) to->index_buffer->dirty = false;
    gpubufferCopy(from->index_buffer, to->index_buffer);
  }
  geomUpload(mesh, 0, mesh->vertex_count);
  return mesh;
}

}  // namespace

std::array<float, kAnimationBakerCards> geometry_animation_baker_times(float time, float repeat, float delta) {
  std::array<float, kAnimationBakerCards> times{};
  for (int32_t j = 0; j < kAnimationBakerCards; ++j) {
    float t = time + static_cast<float>(j) * delta;
    if (repeat != 0.0f) t -= std::floor(t / repeat) * repeat;
    times[j] = t;
  }
  return times;
}

EngineComponent* geometryanimationbakerfx::Create(const std::string& name) {
  return new geometryanimationbakerfx(name);
}

void geometry_animation_baker_register_type() {
  ComponentTypeRegistry[geometryanimationbakerfx::kTypeIndex].factory = geometryanimationbakerfx::Create;
}

geometryanimationbakerfx::geometryanimationbakerfx(const std::string& name)
    : GeometryOperatorComponent(kTypeIndex, name, kClassName) {
  {
    ScopedCvarBranch branch(&node_);
    RegisterExport();
    RegisterObject();
    CvarTreeRegisterInt(&replicas, "Replicas", kAnimationBakerCards);
    CvarTreeRegisterFloat(&time, "Time", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&time_repeat, "Time Repeat", 10.0f, 1.0f, 100.0f);
    CvarTreeRegisterFloat(&time_delta, "Time Delta", 0.0f, 0.0f, 10.0f);
    time.keyframeable = true;
    time_repeat.keyframeable = true;
    time_delta.keyframeable = true;
  }
  FinishSetup(false);
}

geometryanimationbakerfx::~geometryanimationbakerfx() {
  Published().objects.clear();
  RetireBaked();
}

void geometryanimationbakerfx::RetireBaked() {
  for (Object* object : baked_) {
    // The frame being built may still draw the old meshes: they go with their objects, later.
    object->owns_geometry = 1;
    entReleaseAfterFrame(object);
  }
  baked_.clear();
}

void geometryanimationbakerfx::GeometryRebuildOutput(GeometryInformation*) {
  ObjectListResource* list = GeometrySourceList();
  RetireBaked();
  if (list) {
    for (const Object* source : list->objects) {
      Object* baked = entCreateObject(bake_copy(source ? source->geometry : nullptr));
      baked->owns_geometry = 1;
      if (source) baked->name = source->name;
      baked_.push_back(baked);
    }
  }
  PublishObjects(baked_);
}

void geometryanimationbakerfx::Process(FrameRenderLists* lists, Timestep) { PushGenerateItem(lists); }

void geometryanimationbakerfx::Generate(Camera*, const Matrix&, int32_t pass, Timestep) {
  if (pass != Renderer::Geometry || baked_.empty()) return;
  ObjectListResource* list = GeometrySourceList();
  if (!list || list->objects.size() != baked_.size()) return;
  const std::array<float, kAnimationBakerCards> times =
      geometry_animation_baker_times(time.value[0], time_repeat.value[0], time_delta.value[0]);
  for (size_t i = 0; i < baked_.size(); ++i) {
    Object* baked = baked_[i];
    const Object* source = list->objects[i];
    if (!baked->geometry || !source) continue;
    baked->skinned_mesh = source->skinned_mesh;
    {
      GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:{1}:EvaluateSkeletons", kClassName, name));
      for (int32_t j = 0; j < kAnimationBakerCards; ++j) SkinnedMesh::ApplySkinning(baked, j, times[j]);
    }
    baked->skinned_mesh = nullptr;
  }
}
