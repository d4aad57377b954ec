#pragma once
// "Instancing: Ribbon": instances along the trails a ribbon renderer keeps, read from
// its history (one row per particle slot, a ring of segment points per row).
// - One walk step per kept ribbon: step k reads row "First Ribbons" + k x "Skip Ribbons"
//   (instancing_window_index, within the history's rows). From the ring's newest point
//   it walks back "Skip Segments" points at a time, segments / "Skip Segments" steps at
//   most, and makes one instance per point the ring has recorded for the row's living
//   particle (none for a dead particle, nor for a reborn one whose ring still holds its
//   predecessor's trail until the next snapshot restarts it): at the point, local
//   +Z turned along the segment towards the newer point (the newest along the one
//   behind it; unrotated where the two coincide or the ring holds one point), white,
//   hash ribbon_instancing_hash(row, age). A ribbon's instances take consecutive slots
//   in walk order; ribbons come in no set order. Spawn factors keep a point when
//   prt_unit(hash) is below their factor.
// - Each ring keeps its own newest slot (a slot reborn restarts its ring), so the walk
//   starts there; the block's current slot (the snapshot counter modulo the segments)
//   is the history's clock and is passed for modifiers that want it.
// - A run (a RenderTask without dependencies: it reads the history as recorded before
//   it in the frame): the block, the count "Instances" (clamped to 0 .. 1,048,576),
//   then, with a ribbon renderer on "fx_ent", the history's rows, slot and segments into
//   the block and its BindRibbonStates("{}"), whose bind in the run waits for the
//   snapshot's writes; the run is valid when that binding is not empty. A valid run
//   dispatches ribbon_instancing_threads threads; an invalid one warns every frame and
//   dispatches nothing, the status left as it was.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_generator.h"

class particlerendererribbonfx;

// "InstancingGeneratorParamsBuffer" (24 bytes, std140). Offsets 12 to 20 are 0 without
// a valid renderer.
struct RibbonInstancingParams {
  int32_t first_ribbon = 0;
  int32_t skip_ribbons = 0;
  int32_t skip_segments = 1;  // at least 1
  int32_t ribbons = 0;        // the history's rows
  int32_t current_slot = 0;   // snapshot counter modulo the segments
  int32_t segments = 0;       // of the history
};
static_assert(sizeof(RibbonInstancingParams) == 24);

inline constexpr const char* kRibbonInstancingTemplate = "shaders/instancing/ribbon_instancing.comp";

// count / max(1, segments / max(1, skip_segments)), integer arithmetic: one thread per
// ribbon, each writing the kept segments of its ribbon.
uint32_t ribbon_instancing_threads(uint32_t count, int32_t segments, int32_t skip_segments);
// The spawn hash of the point `age` snapshots back on ribbon row `row`:
// prt_hash(row x 256 + age) (ages stay below 256, the most segments a history has).
uint32_t ribbon_instancing_hash(uint32_t row, uint32_t age);

class instancingribbonfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 50;
  static EngineComponent* Create(const std::string& name);
  explicit instancingribbonfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // One run, as the render task makes it.
  void Generate();
  // The ribbon renderer whose entity is linked to "fx_ent", or null (nothing linked, not
  // an entity, or another component's).
  particlerendererribbonfx* LinkedRenderer() const;

  Cvar instances;       // "Instances"
  Cvar first_ribbons;   // "First Ribbons"
  Cvar skip_ribbons;    // "Skip Ribbons"
  Cvar skip_segments;   // "Skip Segments"
  Cvar debug;           // "Debug": the status "Instances:{0}"
  RibbonInstancingParams block;  // as the last run filled it
  uint32_t last_threads = 0;     // threads of the last dispatch (tests read it)
  uint32_t dispatches = 0;       // runs that reached the program
};

void instancing_ribbon_init();
