#pragma once
// "Instancing: Trace Bounces": instances where rays cast from another set's instances hit
// the ray-traced scene, reflecting at each hit.
// - The source set is the value of the output linked to "inst"; with nothing linked, the
//   instance resource "Source Instances" names in the project's registry (generators
//   publish their sets on their pins only, so that name finds none of theirs). A value
//   of another type counts as none.
// - The run works in the Deferred pass only: it pushes the gizmo's frame item (the
//   translation by "Position", unit box) and then, with a source, a current ray tracer
//   and a voxelizer held directly by the root group, resizes the set to
//   max(1, "Bounces") x max(1, source count) and runs the program with one invocation
//   per source instance. Without them only the block {current count, 3, 0, 0} is
//   uploaded.
// - The source is bound under the prefix "Source" (the shared one-instance set when its
//   resource holds none), the scene's grid markers as "buff_grid_marker" and
//   "s_grid_marker". No modifier code is gathered. A program that cannot be bound is
//   reported (severity 2) on every run.
// - "Max Distance" is saved and keyframeable but reaches no buffer.
// - What the template traces is written in its header.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_generator.h"
#include "engine/core/math.h"

struct RaytraceScene;

inline constexpr const char* kTraceBouncesInstancingTemplate = "shaders/instancing/trace_bounces_instancing.comp";
inline constexpr const char* kTraceBouncesParamsBinding = "InstancingTraceBouncesParamsBuffer";
inline constexpr const char* kTraceBouncesSourcePrefix = "Source";

// "InstancingTraceBouncesParamsBuffer" (std140, 68 bytes).
struct TraceBouncesInstancingParams {
  Matrix transform;          // 0: the translation by "Position"
  int32_t source_count = 1;  // 64: the source set's count, at least 1
};
static_assert(sizeof(TraceBouncesInstancingParams) == 68, "the run passes a 68-byte block");

// The counts of one run for a source of `source_count` and "Bounces" `bounces`: the set's
// count and the invocations (one per source instance).
struct TraceBouncesCounts {
  uint32_t count = 1;
  uint32_t threads = 1;
};
TraceBouncesCounts trace_bounces_counts(float bounces, uint32_t source_count);

class instancingtracebouncesfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 47;
  static EngineComponent* Create(const std::string& name);
  explicit instancingtracebouncesfx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The source set's resource (type 12) or null.
  Resource* SourceInstances() const;
  // Whether the current project's root group holds a voxelizer itself (child groups are
  // not searched).
  static bool RootHoldsVoxelizer();
  // The translation by "Position".
  Matrix Transform() const;
  // The run for one pass: works in the Deferred pass only.
  void Run(Camera* camera, const Matrix& item_transform, int32_t pass);
  // The run's work (frame item, label, upload, dispatch), whatever the pass.
  void Generate(Camera* camera, const Matrix& item_transform);

  Cvar position;          // "Position"
  Cvar source_instances;  // "Source Instances"
  Cvar bounces;           // "Bounces"
  Cvar max_distance;      // "Max Distance": saved, not passed
  // The last run's block and thread count (0 threads when nothing ran).
  TraceBouncesInstancingParams last_params;
  uint32_t last_threads = 0;
};

void instancing_trace_bounces_init();
