#pragma once
// "Instancing: Geometry": instances on the faces a mesh or primitive renderer transformed
// into the ray-traced scene this frame, so they follow the renderer's animation and
// placement.
// - The source is the component owning the output linked to "fx_ent"; its sub-items are
//   its entries in the scene's transformed data (the first and how many). A source with
//   none, no source, or a frame without a ray-traced scene: no dispatch and no message.
// - Two programs from one template, both built at creation and both given the gathered
//   modifier blocks: "mode" 0 spawns "replicas" instances on faces picked at random
//   among all the source's entries; "mode" 1 puts one instance on every face of the
//   first entry, dispatched indirectly from that entry's face count, which the GPU
//   writes (the count never comes back to the CPU). Switching "mode" rebuilds nothing.
// - Duplicate elimination borrows the cached hash set for one run and gives it back on
//   every path; it is cleared only while "Position Based" or "Normal Based" is on, and
//   bound either way. Each frame starts from an empty set.
// - What the template does with the block (face choice, placement, elimination cells,
//   "alpha to modifier factor") is written in the template's header; the C++ twin of
//   its placement is geometry_instancing_place below.
// - The status "Instances:{0}" is set on every run, valid or not, from an earlier
//   frame's read-back.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_generator.h"

inline constexpr const char* kGeometryInstancingTemplate = "shaders/instancing/geometry_instancing.comp";
inline constexpr const char* kGeometryInstancingRandomEntry = "MAIN_RANDOM_FACE_AS_SOURCE";
inline constexpr const char* kGeometryInstancingAllFacesEntry = "MAIN_STATIC_FACE_AS_SOURCE";
inline constexpr const char* kGeneratorParamsBinding = "InstancingGeneratorParamsBuffer";
inline constexpr const char* kDuplicateEliminationKeysBinding = "DuplicateEliminationHashMapKeysBuffer";

// "InstancingGeneratorParamsBuffer" of the geometry generator (std140, 80 bytes).
struct GeometryInstancingParams {
  int32_t seed = 0;
  int32_t first_entry = 0;
  int32_t entry_count = 0;
  float surface_distance = 0.0f;
  float scale[3] = {1.0f, 1.0f, 1.0f};
  int32_t alpha_to_factor = 0;
  float position_decimation[3] = {1.0f, 1.0f, 1.0f};
  int32_t position_based = 0;
  float inverse_position_decimation[3] = {1.0f, 1.0f, 1.0f};  // 1 / 0 is infinity, passed on
  float normal_decimation = 8.0f;
  float inverse_normal_decimation = 0.125f;
  int32_t normal_based = 0;
  float min_face_size = 0.0f;
  int32_t reserved = 0;
};
static_assert(sizeof(GeometryInstancingParams) == 80, "the template reads an 80-byte block");

// The placement of one instance on the triangle (a, b, c), as the template computes it.
struct GeometryInstancePlacement {
  float rows[3][4];  // the 3x4 transform: +Y along the face normal, scaled by "Scale"
  float normal[3];
  float area = 0.0f;
};
// Random mode: barycentrics from the instance's hash (hash slots 1 and 2); all-faces mode
// (centroid true): the centroid. Offset by surface_distance along the normal.
GeometryInstancePlacement geometry_instancing_place(const float a[3], const float b[3], const float c[3],
                                                    uint32_t hash, bool centroid, const GeometryInstancingParams& p);
// The spawn hash of instance (or face) id for "seed" s.
uint32_t geometry_instancing_hash(int32_t seed, uint32_t id);

class instancinggeometryfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 42;
  static EngineComponent* Create(const std::string& name);
  explicit instancinggeometryfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The component owning the output linked to "fx_ent", or null.
  EngineComponent* Source() const;
  // The block from the variables, with no source entries (offsets 4 and 8 are 0).
  GeometryInstancingParams Params() const;
  // "replicas" truncated, clamped to 0 .. 1,048,576 (a replaced value logged once).
  uint32_t Count() const { return BoundedCount(replicas, 0, kInstancingVariableCountCap); }
  // One run (the render task's callback).
  void Generate();

  Cvar mode;                 // "mode": 0 random face, 1 all faces
  Cvar replicas;             // "replicas"
  Cvar scale;                // "Scale"
  Cvar surface_distance;     // "surface distance"
  Cvar min_face_size;        // "min face size"
  Cvar seed;                 // "seed"
  Cvar alpha_to_factor;      // "alpha to modifier factor"
  Cvar position_based;       // "Duplicate Elimination/Position Based"
  Cvar position_decimation;  // "Duplicate Elimination/Position Decimation"
  Cvar normal_based;         // "Duplicate Elimination/Normal Based"
  Cvar normal_decimation;    // "Duplicate Elimination/Normal Decimation"
  Cvar debug;                // "Debug"
};

void instancing_geometry_init();
