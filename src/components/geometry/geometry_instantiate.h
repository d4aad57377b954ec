#pragma once
// "Geometry: Instantiate" (row 98): bakes an instance set into geometry. Every frame's
// Geometry pass writes one copy of the source mesh per instance of the set linked to
// "inst": copy k is the source under instance k's rows, its normals under the inverse
// transpose of their 3 x 3 (normalised), for k below the set's produced count (word 3
// of its parameter block) and never past its capacity (word 0, nor the bound
// transform buffer's length). Vertices of copy k follow copy k - 1's; each surface
// keeps its copies' triangles together, copy after copy.
// - Finalize (once, surface index -1) sizes the output and takes its pool space itself;
//   render (once per source surface) writes it. Both get the global material textures
//   and dispatch 2048 groups. "Export Factor As Custom0" is saved and not read.
// - No link on "inst", no value or no instance set: nothing is generated and the output
//   header is zeroed, so consumers draw nothing rather than pool space another mesh now
//   holds.
// - The programs are built by the first component made (finalize) and per component
//   (render); neither is rebuilt here (hot reload may). They go with the device.
// - A breakpoint requested for this component breaks only into an attached debugger.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/geometry/geometry_operator.h"

struct Camera;
struct Timestep;
struct FrameRenderLists;
struct InstancingBuffers;
struct ShaderProgram;

// The 16-byte "GeometryInstantiateParamsBuffer": surface index -1 for the finalize pass.
struct GeometryInstantiateParams {
  int32_t surface_count;
  int32_t surface_index;
  int32_t reserved[2];
};
static_assert(sizeof(GeometryInstantiateParams) == 16);

class geometryinstantiatefx : public GeometryOperatorComponent {
 public:
  static constexpr int32_t kTypeIndex = kGeometryInstantiateRow;
  static constexpr const char* kClassName = "geometryinstantiatefx";
  static constexpr const char* kProgramPath = "shaders/geometry/geometry_instantiate.comp";

  static EngineComponent* Create(const std::string& name);
  explicit geometryinstantiatefx(const std::string& name);
  ~geometryinstantiatefx() override;

  void InputsChanged() override {}
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The instance set of the first link of "inst" (pin-type checked), or null.
  InstancingBuffers* LinkedInstances();
  // The render item's callback.
  void Generate(Camera* camera, const Matrix& item, int32_t pass, Timestep timestep) override;

  ShaderProgram* RenderProgram() const { return render_program_.get(); }
  static ShaderProgram* FinalizeProgram();

  Cvar export_factor;

 private:
  InputPin* instances_ = nullptr;
  std::unique_ptr<ShaderProgram> render_program_;
};

void geometry_instantiate_register_type();
