#pragma once
// "Instancing: Volume": instances in the cells of a box where the spawn factors' function
// passes a threshold. The box ("Boundary Position" P, "Boundary Dimensions" D) is the
// component's gizmo; a lattice of "Resolution" cells is laid over it and every cell's
// centre is tried once.
// - A cell spawns when (spawn factor chain at its centre) x "Function Scale" is above
//   "Function Threshold"; with nothing on "spawn_mf" the factor is 1. At most
//   "Max Instances" instances are written (held to 1 .. what one storage binding
//   holds, a replaced value logged once), packed from slot 0 in claim order.
// - What a spawned cell becomes is volume_instancing_cell below (the template's twin):
//   scale = "Base Scale" x "Scale Factor" x the scaled function value; its +Y axis turned
//   from the world's +Y towards the direction from the box centre to the cell by
//   "Orientation Blend" (0: axis-aligned, 1: pointing away from the centre); white; the
//   hash is the cell index (its low 32 bits).
// - The render item (transform: the box matrix) runs in the Geometry pass only and
//   pushes the box as a frame item with the unit bounds; the run needs a current ray
//   tracer (the scene hook): without one only InstanceParams {current count, 3, 0, 0}
//   is uploaded and the status is left as it was.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_box_grid.h"
#include "components/instancing/instancing_generator.h"

struct Camera;

inline constexpr const char* kVolumeInstancingTemplate = "shaders/instancing/volume_instancing.comp";

// "InstancingGeneratorParamsBuffer" of the volume generator (72 bytes, 4-byte fields).
struct VolumeInstancingParams {
  int32_t resolution[3] = {1, 1, 1};
  float box_min[3] = {};  // P - D / 2
  float box_size[3] = {};  // D
  float base_scale[3] = {};
  float scale_factor[3] = {};
  float function_scale = 1.0f;
  float function_threshold = 0.0f;
  float orientation_blend = 0.0f;
};
static_assert(sizeof(VolumeInstancingParams) == 72, "the template reads a 72-byte block");

// What cell `cell` becomes for a spawn factor value `factor` (1 with nothing linked).
struct VolumeInstancingCell {
  bool spawned = false;
  float rows[3][4] = {};
  float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  uint32_t hash = 0;
};
VolumeInstancingCell volume_instancing_cell(const VolumeInstancingParams& p, uint64_t cell, float factor);

class instancingvolumefx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 51;
  static EngineComponent* Create(const std::string& name);
  explicit instancingvolumefx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  Matrix BoxMatrix() const;
  VolumeInstancingParams Params() const;
  InstancingBoxGrid Grid() const;
  uint32_t Count();
  // The render item's callback: one run in the Geometry pass (3), nothing in the others.
  void Generate(Camera* camera, const Matrix& matrix, int32_t pass);

  Cvar boundary_position;    // "Boundary Position"
  Cvar boundary_dimensions;  // "Boundary Dimensions"
  Cvar base_scale;           // "Base Scale"
  Cvar scale_factor;         // "Scale Factor"
  Cvar function_scale;       // "Function Scale"
  Cvar function_threshold;   // "Function Threshold"
  Cvar orientation_blend;    // "Orientation Blend"
  Cvar resolution;           // "Resolution"
  Cvar max_instances;        // "Max Instances"
  Cvar debug;                // "Debug": status "Instances:{0}", never saved
};

void instancing_volume_init();
