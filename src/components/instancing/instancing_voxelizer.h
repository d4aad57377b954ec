#pragma once
// "Instancing: Voxelizer": instances in the occupied cells of the scene's voxel grid. A
// lattice of "Resolution" cells over a box (its own, "Boundary Position" and "Boundary
// Dimensions", or with "Boundary From Voxelizer" the voxel grid's bounds) is tried cell
// by cell against the voxel occupancy.
// - It runs only in the Deferred pass (0), and only while the project's root group holds
//   a voxelizer of its own (one in a child group does not count) and there is a current
//   ray tracer whose scene has the voxel volumes; otherwise only InstanceParams
//   {current count, 3, 0, 0} is uploaded and the status is left as it was.
// - Each cell's centre reads the occupancy and colour volumes, exactly (nearest, level 0)
//   and filtered at the variable's LOD, and blends the two by min(LOD, 1): LOD 0 reads the
//   voxel the centre lies in, 1 and above the filtered mip, so animating the LOD from 0
//   fades smoothly. A cell outside the voxel grid's bounds spawns nothing.
// - A cell spawns when its occupancy is above "Occupancy Threshold" and the spawn factors
//   keep it (factor above 0); scale = "Base Scale" x "Scale Factor" x occupancy; colour =
//   the voxel colour with alpha 1; hash = the cell index. voxelizer_instancing_cell below
//   is the template's twin. At most max(1, "Max Instances") are written.
// - "Sample Color" is registered, saved and shown but not passed to the program: the
//   colour always comes from the voxel colour volume.
// - The box is the gizmo only while "Boundary From Voxelizer" is off; the render item
//   and the frame item carry the box matrix either way.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/instancing/instancing_box_grid.h"
#include "components/instancing/instancing_generator.h"

struct Camera;
struct RaytraceScene;

inline constexpr const char* kVoxelizerInstancingTemplate = "shaders/instancing/voxelizer_instancing.comp";
// The voxelizer component's registry row.
inline constexpr int32_t kVoxelizerTypeIndex = 5;

// "InstancingGeneratorParamsBuffer" of the voxelizer generator (std140, 96 bytes).
struct VoxelizerInstancingParams {
  float color_lod = 1.0f;
  float occupancy_lod = 1.0f;
  float occupancy_threshold = 0.0f;
  int32_t boundary_from_voxelizer = 1;
  int32_t resolution[3] = {1, 1, 1};
  int32_t reserved0 = 0;
  float box_min[3] = {};  // "Boundary Position" - "Boundary Dimensions" / 2
  float reserved1 = 0.0f;
  float box_size[3] = {};  // "Boundary Dimensions"
  float reserved2 = 0.0f;
  float base_scale[3] = {};
  float reserved3 = 0.0f;
  float scale_factor[3] = {};
  float reserved4 = 0.0f;
};
static_assert(sizeof(VoxelizerInstancingParams) == 96, "the template reads a 96-byte block");

// One cell's reads: occupancy and colour, each exact (nearest, level 0) and filtered at
// the block's LOD.
struct VoxelizerInstancingSamples {
  float occupancy_exact = 0.0f, occupancy_filtered = 0.0f;
  float color_exact[3] = {}, color_filtered[3] = {};
};
struct VoxelizerInstancingCell {
  bool spawned = false;
  float rows[3][4] = {};
  float color[4] = {};
  uint32_t hash = 0;
};
// The exact and filtered reads blended by min(max(lod, 0), 1).
float voxelizer_instancing_blend(float exact, float filtered, float lod);
// Cell `cell` of the lattice over [box_min, box_min + box_size] (the block's box, or the
// voxel grid's with the flag on) given its reads and a spawn factor (1 with none).
VoxelizerInstancingCell voxelizer_instancing_cell(const VoxelizerInstancingParams& p, uint64_t cell,
                                                  const float box_min[3], const float box_size[3],
                                                  const VoxelizerInstancingSamples& samples, float factor);

class instancingvoxelizerfx : public InstancingGenerator {
 public:
  static constexpr int32_t kTypeIndex = 45;
  static EngineComponent* Create(const std::string& name);
  explicit instancingvoxelizerfx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  Matrix BoxMatrix() const;
  VoxelizerInstancingParams Params() const;
  InstancingBoxGrid Grid() const;
  uint32_t Count();
  // Whether the project's root group holds a voxelizer of its own.
  static bool RootHasVoxelizer();
  // The scene the run reads: the current ray tracer's, when it has both voxel volumes and
  // their bounds.
  static const RaytraceScene* VoxelScene();
  // The render item's callback: one run in the Deferred pass (0), nothing in the others.
  void Generate(Camera* camera, const Matrix& matrix, int32_t pass);

  Cvar sample_color;             // "Sample Color": saved, not passed
  Cvar boundary_from_voxelizer;  // "Boundary From Voxelizer"
  Cvar boundary_position;        // "Boundary Position"
  Cvar boundary_dimensions;      // "Boundary Dimensions"
  Cvar color_lod;                // "Color Sampling LOD"
  Cvar occupancy_lod;            // "Occupancy Sampling LOD"
  Cvar occupancy_threshold;      // "Occupancy Threshold"
  Cvar base_scale;               // "Base Scale"
  Cvar scale_factor;             // "Scale Factor"
  Cvar resolution;               // "Resolution"
  Cvar max_instances;            // "Max Instances"
  Cvar debug;                    // "Debug": status "Instances:{0}", never saved
};

void instancing_voxelizer_init();
