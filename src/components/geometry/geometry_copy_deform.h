#pragma once
// "Geometry: Copy/Deform" (row 97): the source mesh copied through two injected chains.
// The copy chain (modifier factors on "vm copy") chooses what is copied; the deform
// chain (vertex modifiers and factors on "vm deform") moves the copy.
// - Copy switch on: a triangle is copied when the copy chain's factor at each of its
//   vertices is above 0.5 (no factors: 1); the process's vertex copy flags map each
//   kept source vertex to its new index. Off: every triangle is copied, vertices as
//   they are. The deform chain then runs on every output vertex with cs_transforms from
//   the transform block (the model is the gizmo's matrix, without scale); with "Export
//   Factor As Custom0" its factor is stored in a declared Custom0. The copy mask picks
//   the source attributes carried over.
// - Passes per generated frame: prepare per source surface (the flags cleared before
//   each dispatch, whose bind waits for the clear), finalize once (sizes the output and takes its pool
//   space), render per source surface; 2048 groups each.
// - Programs: prepare and render are built per component on the first generated frame
//   and again after a change of either chain (the rebuild flag: 1 at creation, set by
//   inputs, ApplyVariables and a chain's link change, consumed before the program test
//   on the first frame with an output mesh, so a failed build is retried after the next
//   change); replaced ones are kept for the frames in flight. The copy chain's texts
//   reach the programs only when it produced transform code. Finalize and the flags are
//   built once per process and go with the device.
// - Errors of either chain are reported with severity 2 in every generated frame. A
//   source whose known vertex count is larger than the flags hold (one word a vertex)
//   is refused with one severity-2 message a frame and nothing is generated; kernels
//   never index the flags past their bound length (a GPU-made source past it loses the
//   triangles that reach past it).
// - A breakpoint requested for this component breaks only into an attached debugger.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/geometry/geometry_injection.h"
#include "components/geometry/geometry_operator.h"
#include "engine/renderer/modifier_code_block.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;
struct GpuBuffer;
struct ShaderProgram;

// Which pass a parameter block is for: the copy switch differs between them.
enum class CopyDeformPass { Prepare, Finalize, Render };

// The 32-byte "GeometryCopyDeformParamsBuffer".
struct GeometryCopyDeformParams {
  int32_t surface_count;
  int32_t surface_index;  // -1 in finalize
  int32_t copy_mask;      // bit 0 always; 1 normal, 2 albedo, 3 UV0, 4 UV1, 6 Custom0; -1 all
  int32_t copy_switch;
  int32_t export_factor;
  int32_t reserved[3];
};
static_assert(sizeof(GeometryCopyDeformParams) == 32);

inline constexpr const char* kVertexCopyFlagBufferName = "Geometry::CopyDeform::VertexRemapping";
inline constexpr uint64_t kVertexCopyFlagBytes = 16000000;
inline constexpr uint32_t kVertexCopyFlagVertices = kVertexCopyFlagBytes / 4;
inline constexpr const char* kCopyDeformDeformLogLine = "Rebuild shader. Inject vertex deform modifiers\n";
inline constexpr const char* kCopyDeformCopyLogLine = "Rebuild shader. Inject vertex copy modifiers\n";

class geometrycopydeformfx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryCopyDeformRow;
  static constexpr const char* kClassName = "geometrycopydeformfx";
  static constexpr const char* kProgramPath = "shaders/geometry/geometry_copy_deform.comp";

  static EngineComponent* Create(const std::string& name);
  explicit geometrycopydeformfx(const std::string& name);
  ~geometrycopydeformfx() override;

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t pin) override { InputChanged(pin); }
  void OnInputDisconnected(int32_t pin) override { InputChanged(pin); }
  void InputsChanged() override { rebuild_ = 1; }
  void ApplyVariables() override;
  void InputChanged(int32_t pin) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The gizmo's matrix from Position and Rotation (Scale never enters it).
  Matrix ModelMatrix() const;
  GeometryCopyDeformParams Params(CopyDeformPass pass, int32_t surface_count, int32_t surface_index) const;
  // The render item's callback.
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;
  // Collects both chains and builds the prepare and render programs from them.
  void RebuildPrograms();

  int32_t RebuildFlag() const { return rebuild_; }
  const ModifierCodeBlock& DeformBlock() const { return deform_block_; }
  const ModifierCodeBlock& CopyBlock() const { return copy_block_; }
  ShaderProgram* PrepareProgram() const { return prepare_program_.get(); }
  ShaderProgram* RenderProgram() const { return render_program_.get(); }
  static ShaderProgram* FinalizeProgram();
  static GpuBuffer* VertexCopyFlags();

  Cvar create_copy, copy_normal, copy_albedo, copy_uv0, copy_uv1, copy_custom0, copy_all, export_factor;
  // Not registered: set through the gizmo only, zero at start.
  Cvar position, rotation, scale;

 private:
  InputPin* vm_copy_ = nullptr;
  InputPin* vm_deform_ = nullptr;
  int32_t rebuild_ = 1;
  ModifierCodeBlock deform_block_;
  ModifierCodeBlock copy_block_;
  std::unique_ptr<ShaderProgram> prepare_program_;
  std::unique_ptr<ShaderProgram> render_program_;
  GeometryRetiredPrograms retired_;
};

void geometry_copy_deform_register_type();
