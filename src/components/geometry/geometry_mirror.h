#pragma once
// "Geometry: Mirror" (row 94): the source mesh followed by its reflection in a plane the
// user places with the gizmo ("Position", "Rotation"; no scale). The plane's normal is
// the transform's Y axis as it is (not normalised again), its distance normal ·
// "Position". Every frame's Geometry pass: per source surface a prepare dispatch that
// sizes the output, the pool's placement, then per surface a main dispatch that writes
// it (128 groups each). "Refract (not implemented)" reflects too.
// - The two programs are built by the first mirror made and shared by all; they go
//   with the device. A missing or failed program skips its pass silently.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/geometry/geometry_operator.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;

// The 32-byte "GeometryMirrorParamsBuffer" for surface i of surface_count.
struct GeometryMirrorParams {
  float normal[3];
  float distance;
  int32_t surface_capacity;
  int32_t vertex_capacity;
  int32_t surface_count;
  int32_t surface_index;
};
static_assert(sizeof(GeometryMirrorParams) == 32);

// The block from the item matrix A: normal = A's column 1, distance = normal · A's
// translation column.
GeometryMirrorParams geometry_mirror_params(const Matrix& item, int32_t surface_count, int32_t surface_index);

class geometrymirrorfx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryMirrorRow;
  static constexpr const char* kClassName = "geometrymirrorfx";
  static constexpr const char* kProgramPath = "shaders/geometry/geometry_mirror.comp";
  static constexpr uint32_t kGroupsPerSurface = 128;

  static EngineComponent* Create(const std::string& name);
  explicit geometrymirrorfx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // rotation from "Rotation" with "Position" as its translation column.
  Matrix MirrorTransform() const;
  // The render item's callback.
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;

  Cvar mirroring_type, position, rotation;
};

void geometry_mirror_register_type();
