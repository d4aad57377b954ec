#pragma once
// "Geometry: Subdivide" (row 95): every triangle of the source split on the GPU in every
// frame's Geometry pass, once at its edge midpoints (standard: 4 triangles) or twice
// ("Dense Tesselation": 16), where the modifier factors on "mf" allow: the chain runs
// at each source triangle's centroid and a factor of 0.5 or below keeps the triangle
// whole (without factors every triangle splits). Edge points are shared between the
// triangles of an edge through the component's GPU edge map; what the kernels compute
// is stated in shaders/geometry/geometry_subdivide.comp.
// - Frame: per source surface a prepare dispatch (counts), one finalize dispatch
//   (header), the pool's placement, per surface a generate dispatch (data); 2048 groups
//   per surface, 1 for the finalize. Every surface of a source is processed; more than
//   one logs a warning in every frame.
// - Copy switches pick the attributes carried over (interpolated); "Copy All Attributes"
//   takes all (mask -1). Albedo is never carried (generated meshes lack it).
// - "Export Factor As Custom0": the kernels declare Custom0 and, after the generate pass
//   of the same frame, EvaluateAndStoreModifierFactor writes the chain's factor there.
//   The output always lists VTXCustom0, so switching the flag rebuilds nothing.
// - Programs: prepare and generate per component (rebuilt with the "mf" code, from the
//   template "Dense Tesselation" names at the rebuild; countdown 50 on inputs, variable
//   application and "mf" changes, 1 on "Dense Tesselation"); the finalize program is
//   shared, built by the first component, always from the standard template.
// - Position and Rotation are the gizmo's alone: not registered (never saved or shown).
//   Their matrix is the render item's and the frame item's.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/geometry/geometry_injection.h"
#include "components/geometry/geometry_operator.h"
#include "engine/renderer/buffers/gpu_hashmap.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;

inline constexpr const char* kGeometrySubdivideTemplate = "shaders/geometry/geometry_subdivide.comp";
inline constexpr const char* kGeometrySubdivideDenseTemplate = "shaders/geometry/geometry_subdivide_dense.comp";
inline constexpr const char* kGeometrySubdivideWarning =
    "GeometrySubdivide: More than one surface in source geometry currently not handled";

// The 32-byte "GeometrySubdivideParamsBuffer" (std140, CPU data).
struct GeometrySubdivideParams {
  int32_t triangle_capacity;  // the output surface's capacity word; -1 for the finalize
  int32_t surface_count;
  int32_t surface_index;  // -1 for the finalize
  int32_t copy_mask;
  int32_t export_factor;  // 1: Custom0 receives the factor
  int32_t reserved[3];
};
static_assert(sizeof(GeometrySubdivideParams) == 32);

class geometrysubdividefx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometrySubdivideRow;
  static constexpr const char* kClassName = "geometrysubdividefx";
  static constexpr uint32_t kGroupsPerSurface = 2048;
  static constexpr const char* kThreads = "131072";
  static constexpr const char* kEdgeMapName = "MeshSubdivideEdgeHashMap";

  static EngineComponent* Create(const std::string& name);
  explicit geometrysubdividefx(const std::string& name);
  ~geometrysubdividefx() override;

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t pin) override;
  void OnInputDisconnected(int32_t pin) override;
  void InputsChanged() override;
  void ApplyVariables() override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  void InputChanged(int32_t pin) override;

  // Bit 0 always, bit k for each copy switch that is on (1 Normal ... 7 Custom1), -1
  // with "Copy All Attributes".
  int32_t CopyMask() const;
  // The block of surface i of n (prepare and generate) or of the finalize (i = -1).
  GeometrySubdivideParams Params(int32_t surface_count, int32_t surface_index) const;
  // The render item's callback.
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;

  const GeometryModifierInjection& Injection() const { return injection_; }
  const GeometryInjectedProgram& PrepareProgram() const { return prepare_; }
  const GeometryInjectedProgram& GenerateProgram() const { return generate_; }
  // The edge map (its setup may be redone with another capacity).
  GpuHashMap& EdgeMap() { return edge_map_; }
  InputPin* FactorPin() const { return factors_; }

  Cvar dense{}, copy_normal{}, copy_albedo{}, copy_uv0{}, copy_uv1{}, copy_custom0{}, copy_custom1{}, copy_all{},
      export_factor{};
  // The gizmo's, unregistered.
  Cvar position{}, rotation{};

 protected:
  AttributeList OutputAttributes(const GeometryInformation& source) const override;

 private:
  // The passes inside the "{0}:Generate" label; false when a program stopped them.
  bool GenerateLabelled(GeometryInformation* source, GeometryInformation* output);

  InputPin* factors_ = nullptr;
  GpuHashMap edge_map_;
  GeometryInjectedProgram prepare_, generate_;
  GeometryModifierInjection injection_;
};

// The shared finalize program (null before the first subdivision component is made or
// when its build failed).
ShaderProgram* geometry_subdivide_finalize_program();

void geometry_subdivide_register_type();
