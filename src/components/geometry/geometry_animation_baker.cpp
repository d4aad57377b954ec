#include "components/geometry/geometry_animation_baker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_registry.h"
#include "engine/core/entity.h"
#include "engine/core/skinned_mesh.h"
#include "engine/core/timestep.h"
#include "engine/geometry/geometry.h"
#include "engine/renderer/passes/apply_skinning/apply_skinning_pass.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

namespace {

// Whether a source mesh can be baked: the CPU must hold its data.
bool bakeable(const GeometryInformation* source) {
  if (!source || source->gpu_allocated) return false;
  for (const GpuBuffer* buffer : source->attribute_buffers)
    if (buffer && !buffer->cpu_data) return false;
  return true;
}

bool same_attributes(const AttributeList& a, const AttributeList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].builtin_id != b[i].builtin_id || a[i].component_type != b[i].component_type ||
        a[i].component_count != b[i].component_count || a[i].name != b[i].name)
      return false;
  return true;
}

// Whether a baked mesh has the layout a bake of the source makes: same vertex count,
// attributes, surfaces and triangle counts. Such a mesh is refilled in place.
bool fits_layout(const GeometryInformation* baked, const GeometryInformation* source) {
  if (!baked || !bakeable(source)) return false;
  if (baked->vertex_count != source->vertex_count || baked->card_count != kAnimationBakerCards ||
      baked->surfaces.size() != source->surfaces.size() || !same_attributes(baked->attributes, source->attributes))
    return false;
  for (size_t s = 0; s < source->surfaces.size(); ++s)
    if (!baked->surfaces[s] || !source->surfaces[s] ||
        baked->surfaces[s]->triangle_count != source->surfaces[s]->triangle_count)
      return false;
  return true;
}

// Card 0 of `mesh` becomes the source's data and its indices the source's (CPU and GPU
// copies). Cards past 0 keep what they hold.
void copy_into(const GeometryInformation* source, GeometryInformation* mesh) {
  const size_t attributes = std::min(source->attribute_buffers.size(), mesh->attribute_buffers.size());
  for (size_t a = 0; a < attributes; ++a) gpubufferCopy(source->attribute_buffers[a], mesh->attribute_buffers[a]);
  for (size_t s = 0; s < source->surfaces.size() && s < mesh->surfaces.size(); ++s)
    gpubufferCopy(source->surfaces[s]->index_buffer, mesh->surfaces[s]->index_buffer);
  geomUpload(mesh, 0, mesh->vertex_count);
}

// The card-0 copy of a source mesh with kAnimationBakerCards cards; null for a
// source the CPU holds no data of, or when the mesh cannot be made.
GeometryInformation* bake_copy(const GeometryInformation* source) {
  if (!bakeable(source)) return nullptr;
  const uint32_t surfaces = static_cast<uint32_t>(source->surfaces.size());
  GeometryInformation* mesh = geomCreate(source->vertex_count, kAnimationBakerCards, 1024, surfaces, source->attributes);
  if (!mesh) return nullptr;
  // The new buffers hold zeros on both sides: not dirty, so that gpubufferCopy copies on
  // the GPU as well as on the CPU and nothing needs an upload (unless the source itself
  // holds changes the GPU has not seen, which then mark the copy dirty).
  for (GpuBuffer* buffer : mesh->attribute_buffers)
    if (buffer) buffer->dirty = false;
  for (size_t s = 0; s < source->surfaces.size() && s < mesh->surfaces.size(); ++s) {
    Surface* to = mesh->surfaces[s];
    to->Resize(source->surfaces[s]->triangle_count);
    // Only the first triangle_count triangles are read, and the copy writes all of them.
    if (to->index_buffer) to->index_buffer->dirty = false;
  }
  copy_into(source, mesh);
  return mesh;
}

// Cards 1 to 15 of every attribute back to 0 on the GPU, as a new mesh holds them
// (skinning writes them there only; the CPU side never changes).
void zero_later_cards(const GeometryInformation* source, GeometryInformation* mesh) {
  GFXAPI::CommandContext ctx;
  ctx.BeginRender();
  for (size_t a = 0; a < mesh->attribute_buffers.size() && a < source->attribute_buffers.size(); ++a) {
    GpuBuffer* buffer = mesh->attribute_buffers[a];
    const GpuBuffer* card0 = source->attribute_buffers[a];
    if (!buffer || !card0 || buffer->id == 0 || card0->size >= buffer->size) continue;
    gpubufferFillRange(ctx, buffer, card0->size, buffer->size - card0->size, 0, true);
  }
  ctx.EndRender();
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
  for (Object* object : baked_) Retire(object);
  baked_.clear();
  posed_.clear();
}

void geometryanimationbakerfx::Retire(Object* object) {
  // The frame being built may still draw the old mesh: it goes with its object, later.
  object->owns_geometry = 1;
  entReleaseAfterFrame(object);
}

void geometryanimationbakerfx::GeometryRebuildOutput(GeometryInformation*) {
  ObjectListResource* list = GeometrySourceList();
  if (!list || list->objects.empty()) {
    RetireBaked();
    PublishObjects(baked_);
    return;
  }
  // Baked object i is kept when a bake of source i has its layout (or neither has a
  // mesh): its card 0 and indices are copied again and nothing is made. Otherwise it is
  // retired and a new one made.
  const std::vector<Object*>& sources = list->objects;
  for (size_t i = sources.size(); i < baked_.size(); ++i) Retire(baked_[i]);
  baked_.resize(std::min(baked_.size(), sources.size()));
  posed_.resize(baked_.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    const Object* source_object = sources[i];
    const GeometryInformation* source = source_object ? source_object->geometry : nullptr;
    Object* kept = i < baked_.size() ? baked_[i] : nullptr;
    if (kept && kept->geometry && fits_layout(kept->geometry, source)) {
      copy_into(source, kept->geometry);
      if (posed_[i]) zero_later_cards(source, kept->geometry);
      posed_[i] = false;
    } else if (!(kept && !kept->geometry && !bakeable(source))) {
      Object* baked = entCreateObject(bake_copy(source));
      baked->owns_geometry = 1;
      if (kept) Retire(kept);
      if (i < baked_.size()) {
        baked_[i] = baked;
        posed_[i] = false;
      } else {
        baked_.push_back(baked);
        posed_.push_back(false);
      }
      kept = baked;
    }
    if (source_object) kept->name = source_object->name;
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
    if (source->skinned_mesh) posed_[i] = true;
    {
      GFXAPI::StandaloneDebugLabel label(fmt::format("{0}:{1}:EvaluateSkeletons", kClassName, name));
      // A source without a skinned mesh has nothing to pose: no context is opened for it.
      if (baked->skinned_mesh) {
        GFXAPI::ScopedPlainContext ctx;
        for (int32_t j = 0; j < kAnimationBakerCards; ++j) applySkinningRecord(ctx, {baked, j, times[j]});
      }
    }
    baked->skinned_mesh = nullptr;
  }
}
