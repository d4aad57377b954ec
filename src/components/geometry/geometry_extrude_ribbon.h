#pragma once
// "Geometry: Extrude Ribbon" (row 103): a tube around every particle ribbon, built on the
// GPU in every frame's Geometry pass from the ribbon history of the renderer linked to
// "ribbon renderer" (sized by the container on "particles"), published as a mesh on
// "obj". What the kernels build is stated in shaders/geometry/geometry_extrude_ribbon.comp.
// - Counts: "Segment Subdivisions" 1..32, "Crossection Subdivisions" 3..64 and
//   "Crossection Diameter" 0..50; a replaced value is logged once (variable_bounds.h).
//   The ribbons are the container's "max particles", but never more than its buffers
//   hold (a count the container cut to the device is cut here too).
// - Links: "ribbon renderer" must give an entity whose component is a ribbon renderer
//   (row 22), "particles" a particles record whose component is a container (row 12),
//   and the container must hold at least 1 particle. Otherwise nothing is
//   generated that frame and the output header is zeroed (consumers draw nothing). So
//   too when the renderer binds no history, or when a work buffer would pass the
//   device's storage range (an error line names the component, every frame).
// - The linked container is brought up to date (UpdateForRendering) before its
//   particles are read.
// - Output: no source; rebuilt from the attribute mask (coords always, then the six
//   output switches) by every input change and variable application, or cleared while
//   the component is on a cycle (geometry_operator.h). A switch changed on its own
//   reaches the kernels at once (the mask is in the parameter block) and the CPU
//   attribute list at the next rebuild; the header the kernels declare is what the
//   renderers read.
// - Frame: the two per-ribbon work buffers come from the cached pool, are zeroed, and go
//   back to the pool on every path that took them; the passes' binds wait for the fills
//   and the history's writes (access tracking); prepare (per ribbon counts), finalize
//   (one group: first indices and the header's counts), the pool's placement, render.
//   Tubes the pool cannot hold, also those whose totals pass what 32-bit indices
//   address, are refused there, and the operator reports its output cut
//   (geometry_operator.h).
// - Groups: (ribbons + 63) / 64, clamped to the device's limit; the kernels walk the
//   ribbons with the dispatched invocation count as stride, so no ribbon is left out.
// - Programs: prepare and render per component, rebuilt with the "vm" code (countdown 50
//   on inputs, variable application and "vm" changes); finalize shared, built once. A
//   missing program stops the frame; a failed one's build log is reported (severity 2)
//   in every frame it stops.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/framework/variable_bounds.h"
#include "components/geometry/geometry_injection.h"
#include "components/geometry/geometry_operator.h"
#include "engine/api/binding_map.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;
struct GpuBuffer;
struct ShaderProgram;
class particlecontainerfx;
class particlerendererribbonfx;

inline constexpr int32_t kGeometryExtrudeRibbonRow = 103;
inline constexpr const char* kGeometryExtrudeRibbonTemplate = "shaders/geometry/geometry_extrude_ribbon.comp";
inline constexpr const char* kExtrudeRibbonFirstFaceBinding = "OutFirstFaceIdxBuffer";
inline constexpr const char* kExtrudeRibbonFirstVertexBinding = "OutFirstVtxIdxBuffer";

// The 36-byte "GeometryExtrudeRibbonParamsBuffer" (std140, CPU data).
struct GeometryExtrudeRibbonParams {
  int32_t ribbons = 0;                   // the container's "max particles", 0..what its buffers hold
  int32_t segments = 2;                  // the renderer's "segments", rounded up, 2..256
  int32_t crossection_subdivisions = 3;  // 3..64
  int32_t segment_subdivisions = 1;      // 1..32
  int32_t attribute_mask = 1;
  int32_t export_factor = 0;
  int32_t close_start_cap = 0;
  int32_t close_end_cap = 0;
  float crossection_diameter = 1.0f;     // 0..50
};
static_assert(sizeof(GeometryExtrudeRibbonParams) == 36);

// The most a tube takes of each count. A tube follows the ribbon renderer's curve, whose
// own subdivisions stop at 32; a ring of 64 vertices is round at any size on screen. At
// both, a ribbon of 256 segments is some 522,000 vertices, so a handful of them already
// fill the geometry pool (which then refuses the output, and the operator says so).
inline constexpr int32_t kExtrudeRibbonMaxSegmentSubdivisions = 32;
inline constexpr int32_t kExtrudeRibbonMaxCrossectionSubdivisions = 64;
inline constexpr float kExtrudeRibbonMaxDiameter = 50.0f;

// "Crossection Subdivisions" as the kernels take it: truncated, 3..64 (NaN gives 3).
int32_t extrude_ribbon_crossection_subdivisions(float value);
// "Segment Subdivisions": truncated, 1..32 (NaN gives 1).
int32_t extrude_ribbon_segment_subdivisions(float value);
// Bytes of each work buffer: (ribbons + 63) x 4.
uint64_t extrude_ribbon_work_bytes(int32_t ribbons);
// Groups of 64 the prepare and render passes dispatch: (ribbons + 63) / 64, at most limit.
uint32_t extrude_ribbon_groups(int32_t ribbons, uint32_t limit);

class geometryextruderibbonfx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryExtrudeRibbonRow;
  static constexpr const char* kClassName = "geometryextruderibbonfx";

  static EngineComponent* Create(const std::string& name);
  explicit geometryextruderibbonfx(const std::string& name);

  void OnInputConnected(int32_t pin) override;
  void OnInputDisconnected(int32_t pin) override;
  void InputsChanged() override;
  void ApplyVariables() override;
  void InputChanged(int32_t pin) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;

  // Bit 0 always; 1 normal, 2 albedo, 3 UV0, 4 UV1, 6 Custom0, 7 Custom1 by the switches.
  int32_t AttributeMask() const;
  // The block for the linked renderer and container (null: their part left at the minimum).
  GeometryExtrudeRibbonParams Params(const particlerendererribbonfx* renderer,
                                     const particlecontainerfx* container) const;
  // What the links resolve to now (null when a link is missing or of another kind).
  particlerendererribbonfx* LinkedRenderer() const;
  particlecontainerfx* LinkedContainer() const;

  // The output mesh for the attribute mask, published (no source: the argument is unused).
  void GeometryRebuildOutput(GeometryInformation* source) override;

  const GeometryModifierInjection& Injection() const { return injection_; }
  const GeometryInjectedProgram& PrepareProgram() const { return prepare_; }
  const GeometryInjectedProgram& RenderProgram() const { return render_; }
  InputPin* ParticlesPin() const { return particles_; }
  InputPin* RendererPin() const { return renderer_; }
  InputPin* ModifierPin() const { return modifiers_; }
  // What the last generation dispatched (tests read it): groups of prepare and render.
  uint32_t last_groups = 0;

  Cvar segment_subdivisions{}, crossection_subdivisions{}, crossection_diameter{}, output_normal{},
      output_albedo{}, output_uv0{}, output_uv1{}, output_custom0{}, output_custom1{}, export_factor{},
      close_start_cap{}, close_end_cap{};

 private:
  void RebuildOutput();
  // The passes with the work buffers taken; false when a program stopped them.
  bool GeneratePasses(GeometryInformation* output, const BufferBindingMap& states,
                      const GeometryExtrudeRibbonParams& params, GpuBuffer* first_faces, GpuBuffer* first_vertices);

  InputPin* particles_ = nullptr;
  InputPin* renderer_ = nullptr;
  InputPin* modifiers_ = nullptr;
  GeometryInjectedProgram prepare_, render_;
  GeometryModifierInjection injection_;
  mutable VariableBounds bounds_{*this};
};

// The shared finalize program (null before the first component is made) and the log of
// its build.
ShaderProgram* geometry_extrude_ribbon_finalize_program();
const std::string& geometry_extrude_ribbon_finalize_log();

void geometry_extrude_ribbon_register_type();
