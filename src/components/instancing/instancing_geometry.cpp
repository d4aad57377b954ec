/*
 * Scatters instances over the triangles of a connected entity, either a chosen number on random
 * faces or by a pass over all its faces. Process queues a task that depends on the source, and
 * Generate does the work when the task runs: it uploads the count, finds the source's entries,
 * rebuilds the programs if due, and dispatches the one for the mode. The duplicate test borrows a
 * cached hash set that must stay held until the dispatch is recorded. The free functions compute
 * the hash and placement of one instance on the CPU.
 */
#include "components/instancing/instancing_geometry.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "components/framework/hooks.h"
#include "engine/api/command_context.h"
#include "engine/api/debug_marker.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/cached_buffers.h"
#include "engine/renderer/buffers/gpu_hashmap.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "engine/renderer/passes/indirect_builders/indirect_builders_pass.h"
#include "engine/renderer/raytrace/raytrace_scene.h"
#include "engine/renderer/render_lists.h"

namespace {

const char* const kModeNames[] = {"Random Face As Source", "All Faces As Source", nullptr};
constexpr float kOnes[3] = {1.0f, 1.0f, 1.0f};
// The location record's face count: word 5 of entry e's 16-word record.
constexpr int32_t kLocationWords = 16;
constexpr int32_t kLocationFaceCountWord = 5;

uint32_t mix_hash(uint32_t x) {  // the particles' lowbias32, as the template's prt_hash
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
// Keeps the top 24 bits, which a float holds exactly: the largest, 16777215 / 16777216, is still
// below 1.
float unit_of(uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }
// mix_hash(0) is 0, so the + 1 keeps draw 0 from leaving the seed unchanged.
float random_unit(uint32_t seed, uint32_t k) { return unit_of(mix_hash(seed ^ mix_hash(k + 1u))); }

// The borrowed hash set, given back to the cache however the run ends: a set kept would
// make the next run's request create another 16 MB buffer.
class BorrowedHashSet {
 public:
  BorrowedHashSet() { gpuhashsetCreateCached(set_); }
  ~BorrowedHashSet() {
    // The cache entry is found again through the keys buffer; clearing in_use is what lets a later
    // request take it.
    if (CachedBufferEntry* entry = gpubufferFindCached(set_.keys)) entry->in_use = false;
  }
  BorrowedHashSet(const BorrowedHashSet&) = delete;
  BorrowedHashSet& operator=(const BorrowedHashSet&) = delete;
  GpuHashMap& set() { return set_; }

 private:
  GpuHashMap set_;
};

}  // namespace

// Each step of mix_hash can be undone, so under one seed two different ids never get the same
// hash.
uint32_t geometry_instancing_hash(int32_t seed, uint32_t id) {
  return mix_hash(id ^ mix_hash(static_cast<uint32_t>(seed) + 0x9e3779b9u));
}

// Corners (0,0,0), (0,0,1), (1,0,0) give the normal (0,1,0) and area 0.5; X becomes (0,0,-1) and Z
// (1,0,0). Swapping two corners flips the normal and with it the side surface_distance moves to.
GeometryInstancePlacement geometry_instancing_place(const float a[3], const float b[3], const float c[3],
                                                    uint32_t hash, bool centroid, const GeometryInstancingParams& p) {
  GeometryInstancePlacement out{};
  float e1[3], e2[3], n[3];
  for (int i = 0; i < 3; ++i) e1[i] = b[i] - a[i], e2[i] = c[i] - a[i];
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  out.area = 0.5f * length;
  // A triangle without area has no normal, and dividing by its zero length would give NaN; it gets
  // straight up instead, with area 0.
  if (length > 0.0f)
    for (float& v : n) v /= length;
  else
    n[0] = 0.0f, n[1] = 1.0f, n[2] = 0.0f;

  // Weights of a third each put the point at (a + b + c) / 3.
  float u = 1.0f / 3.0f, v = 1.0f / 3.0f;
  if (!centroid) {
    u = random_unit(hash, 1);
    v = random_unit(hash, 2);
    // The two draws cover a parallelogram; the half beyond the edge b-c is turned back onto the
    // triangle, which keeps the spread even. For example (0.7, 0.6) becomes (0.3, 0.4).
    if (u + v > 1.0f) u = 1.0f - u, v = 1.0f - v;
  }
  float position[3];
  for (int i = 0; i < 3; ++i) position[i] = a[i] + e1[i] * u + e2[i] * v + n[i] * p.surface_distance;

  // +Y along the normal; X from the world axis least aligned with it.
  const float helper[3] = {std::fabs(n[0]) < 0.9f ? 1.0f : 0.0f, 0.0f, std::fabs(n[0]) < 0.9f ? 0.0f : 1.0f};
  float x[3] = {n[1] * helper[2] - n[2] * helper[1], n[2] * helper[0] - n[0] * helper[2],
                n[0] * helper[1] - n[1] * helper[0]};
  // The helper switches from X to Z once |n.x| reaches 0.9, so it is never parallel to a unit
  // normal: the length stays above 0.43 and the division is defined.
  const float xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (float& k : x) k /= xl;
  const float z[3] = {x[1] * n[2] - x[2] * n[1], x[2] * n[0] - x[0] * n[2], x[0] * n[1] - x[1] * n[0]};
  for (int r = 0; r < 3; ++r) {
    // The axes are the columns, each scaled by its own component, while out.normal keeps unit
    // length.
    out.rows[r][0] = x[r] * p.scale[0];
    out.rows[r][1] = n[r] * p.scale[1];
    out.rows[r][2] = z[r] * p.scale[2];
    out.rows[r][3] = position[r];
    out.normal[r] = n[r];
  }
  return out;
}

EngineComponent* instancinggeometryfx::Create(const std::string& name) { return new instancinggeometryfx(name); }

// The order of the two entries matters: Generate picks program 0 for random faces and 1 for all
// faces, matching the values of mode.
instancinggeometryfx::instancinggeometryfx(const std::string& name)
    : InstancingGenerator(kTypeIndex, name,
                          Shape{kGeometryInstancingTemplate,
                                InputVariant::SourceAndModifiers,
                                true,
                                true,
                                "fx_ent",
                                {PinTypeEffectEntity},
                                {kGeometryInstancingRandomEntry, kGeometryInstancingAllFacesEntry}}) {
  status = &debug;
  {
    ScopedCvarBranch branch(&node);
    CvarTreeRegisterChoice(&mode, "mode", kModeNames, 0);
    CvarTreeRegisterInt(&replicas, "replicas", 1000);
    CvarTreeRegisterVec3(&scale, "Scale", kOnes);
    CvarTreeRegisterFloat(&surface_distance, "surface distance", 0.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&min_face_size, "min face size", 0.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&seed, "seed", 50.0f, 0.0f, 100.0f);
    CvarTreeRegisterBool(&alpha_to_factor, "alpha to modifier factor", 0.0f);
    {
      // Found among the branch's children by name (a loaded file may have made it) or made.
      ScopedCvarBranch elimination("Duplicate Elimination", CvarTreeTargetNode, &node);
      CvarTreeRegisterBool(&position_based, "Position Based", 0.0f);
      CvarTreeRegisterVec3(&position_decimation, "Position Decimation", kOnes);
      CvarTreeRegisterBool(&normal_based, "Normal Based", 0.0f);
      CvarTreeRegisterFloat(&normal_decimation, "Normal Decimation", 8.0f, 1.0f, 32.0f);
    }
    CvarTreeRegisterText(&debug, "Debug", "");
  }
  debug.unsaved = true;
  for (Cvar* animated : {&surface_distance, &min_face_size, &seed}) animated->keyframeable = true;
  // Comes last because the first size is read from replicas, which must be registered by then.
  CreateFrame(instancing_variable_count(replicas.value[0]));
}

// Looked up anew on each call instead of being stored, so a removed link gives null rather than an
// old pointer.
EngineComponent* instancinggeometryfx::Source() const {
  const InputPin* pin = source_input();
  if (!pin || pin->connections.empty() || !CurrentRoot) return nullptr;
  return find_component_by_pin_id(CurrentRoot, pin->connections.front());
}

// The task captures this, so the component must outlive the frame's list. The source is looked up
// again when the task runs.
void instancinggeometryfx::Process(FrameRenderLists* lists, Timestep) {
  if (!lists) return;
  RenderTask task;
  task.owner = this;
  task.callback = [this](Camera*, Timestep) { Generate(); };
  // After the source's Geometry stage, in which it transforms its geometry into the scene.
  if (EngineComponent* source = Source()) task.dependencies.push_back(RenderDependency{source, 3});
  lists->tasks.push_back(std::move(task));
}

GeometryInstancingParams instancinggeometryfx::Params() const {
  GeometryInstancingParams p;
  // Truncated, so an animated seed changes the placement only at whole numbers: 50.9 still acts as
  // 50.
  p.seed = static_cast<int32_t>(seed.value[0]);
  p.surface_distance = surface_distance.value[0];
  for (int i = 0; i < 3; ++i) {
    p.scale[i] = scale.value[i];
    p.position_decimation[i] = position_decimation.value[i];
    // As written: a 0 gives infinity, which the template's cell clamp absorbs.
    p.inverse_position_decimation[i] = 1.0f / position_decimation.value[i];
  }
  p.alpha_to_factor = static_cast<int32_t>(alpha_to_factor.value[0]);
  p.position_based = position_based.IsOn() ? 1 : 0;
  p.normal_decimation = normal_decimation.value[0];
  p.inverse_normal_decimation = 1.0f / normal_decimation.value[0];
  p.normal_based = normal_based.IsOn() ? 1 : 0;
  p.min_face_size = min_face_size.value[0];
  return p;
}

void instancinggeometryfx::Generate() {
  EngineComponent* source = Source();
  GeometryInstancingParams block = Params();
  GFXAPI::StandaloneDebugLabel label(fmt::format("Instancing:Geometry: {0}", name));

  const uint32_t count = Count();
  // Done even without a source, so a run that dispatches nothing leaves a produced count of 0
  // rather than an earlier one.
  UploadCount(count, 0);

  bool valid = false;
  if (source) {
    const std::vector<int32_t> entries = source->GetSubItems();
    // Only the first id and the number are passed on, so the ids are taken as consecutive: 4, 5, 6
    // become first 4, count 3.
    if (!entries.empty()) {
      block.first_entry = entries.front();
      block.entry_count = static_cast<int32_t>(entries.size());
      valid = true;
    }
  }
  RebuildIfDue();

  BufferBindingMap bindings;
  // The binding takes the block's address: the entry fields are filled in before this, and block
  // stays in scope past the dispatches.
  bindings[kGeneratorParamsBinding] = BufferBinding::CpuData(&block, sizeof(block));
  {
    BorrowedHashSet borrowed;
    GpuHashMap& set = borrowed.set();
    // Keys from an earlier borrower would count as duplicates, so the set is emptied when either
    // test is on. With both off the clear is saved, but the buffer is bound all the same.
    if (block.position_based || block.normal_based) gpuhashmapClear(set);
    bindings[kDuplicateEliminationKeysBinding] = BufferBinding::Whole(set.keys);

    const RaytraceScene* scene =
        FrameworkHooks().instancing_raytrace_scene ? FrameworkHooks().instancing_raytrace_scene() : nullptr;
    const bool has_scene = scene && scene->location_buffer;
    if (static_cast<int32_t>(mode.value[0]) == 1) {
      // Twelve bytes hold the three 32-bit group counts of an indirect dispatch.
      const GpuTransientRange arguments = gpuringAllocIndirect(12);
      if (has_scene) {
        const GpuTransientRange one = instancing_single_instance_params();
        {
          GFXAPI::ScopedPlainContext ctx;
          // The face count is read on the GPU, so the arguments must be recorded before the
          // dispatch that uses them. For first entry 4 the source word is 4 * 16 + 5 = 69.
          indirectBuildersRecord(
              ctx, {.builder = IndirectBuilder::DispatchFromTransformedGeometry,
                    .output = arguments,
                    .instance_params = one,
                    .source = scene->location_buffer,
                    .source_word = block.first_entry * kLocationWords + kLocationFaceCountWord});
        }
        if (valid) RunProgramIndirect(1, arguments, bindings, TextureBindingMap{});
      }
    } else if (static_cast<int32_t>(mode.value[0]) == 0 && valid && has_scene) {
      // Here the thread count is known on the CPU: one thread per requested instance, with no
      // arguments to build.
      RunProgram(0, count, bindings, TextureBindingMap{});
    }
  }
  // Reached on skipped runs too, so a gathering or program error keeps being reported without a
  // source.
  ShowStatus();
  ReportRunMessages();
}

void instancing_geometry_init() {
  ComponentTypeRegistry[instancinggeometryfx::kTypeIndex].factory = instancinggeometryfx::Create;
}
