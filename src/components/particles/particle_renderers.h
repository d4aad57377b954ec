#pragma once
// The instanced and blended particle renderers (rows 20 "ParticleRendererInstanced" and
// 21 "ParticleRendererBlended"): draw the particles of the container linked to
// "particles" with one built-in mesh of 128 copies of a small shape, one instance per
// 128 particles; the vertex stage finds its particle from the instance and the copy.
// - instanced: lit tetrahedra on the Deferred and Shadowmap passes; with "voxelize" on
//   and a ray tracer in the frame, the particles also go into the voxel grid as points
//   on the Geometry pass ("VX Partitioning (Points)").
// - blended: camera-facing quads, added into the blended-particles target on the
//   Deferred pass only (render item kind 2); its clone of the root material writes
//   premultiplied light instead of the G-buffer (kBlendedParticlesDefine).
// - The mesh and materials are made once, by the factory; the material index is the
//   frame's (Process registers the slot every frame, -1 when the table refuses it and
//   nothing is drawn then).
// - The instance count rounds up, and the vertex stage drops every copy whose particle
//   index is max particles or more, so every particle is drawn.
// - "obj" is looked up when the inputs change and not used otherwise: the built-in
//   shape is always drawn.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/framework/material_slot.h"
#include "engine/api/render_state.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"

struct Camera;
struct GeometryInformation;
struct Material;
struct Object;
struct ParticleBuffers;
struct RaytraceScene;
class particlecontainerfx;
namespace GFXAPI {
struct Framebuffer;
}

// The state of the particle and ribbon voxelization draws: no culling, depth or stencil,
// colour added (one, one), conservative rasterisation off.
GFXAPI::RenderState particle_voxelize_render_state();

// "InstancedMeshParamsBuffer" (std140). The instanced renderer hands the first 12
// bytes, the blended renderer all 20.
struct InstancedMeshParams {
  float size = 1.0f;
  int32_t copies = 128;
  int32_t vertices_per_copy = 0;
  int32_t material_index = 0;  // blended only
  int32_t light_count = 0;     // blended only
};
static_assert(sizeof(InstancedMeshParams) == 20, "the shaders read 20 bytes at most");

inline constexpr uint32_t kParticleMeshCopies = 128;
inline constexpr uint32_t kInstancedMeshParamsBytes = 12;
inline constexpr uint32_t kBlendedMeshParamsBytes = 20;
// Set on the blended renderer's own Deferred program: the fragment stage writes
// premultiplied, lit colour with alpha 0 for the composite's "sParticles".
inline constexpr const char* kBlendedParticlesDefine = "PARTICLES_BLENDED_OUTPUT";

// Instances covering max_particles: (max_particles + 127) / 128.
uint32_t particle_renderer_instance_count(uint32_t max_particles);
// The built-in mesh, not uploaded: 128 copies of the tetrahedron (scaled by 0.15, with
// "VTXAlbedo" and "VTXNormals") or of the unit quad. Null when it cannot be made.
GeometryInformation* particle_renderer_build_mesh(bool quad);
// Vertices of one copy: the mesh's vertex count >> 7.
int32_t particle_renderer_vertices_per_copy(const GeometryInformation* mesh);

class particlerendererfx : public EngineComponent {
 public:
  ~particlerendererfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t pin) override { InputChanged(pin); }
  void OnInputDisconnected(int32_t pin) override { InputChanged(pin); }
  void InputsChanged() override;
  void InputChanged(int32_t pin) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The render item's callback (tests call it as the scene driver does).
  virtual void Draw(Camera* camera, const Matrix& world, int32_t pass, Timestep timestep) = 0;
  // Whether the draw runs on the pass (the voxelization aside).
  virtual bool DrawsPass(int32_t pass) const = 0;

  // The container linked to "particles", or null (none, or an output of another kind).
  particlecontainerfx* LinkedContainer() const;
  // The mesh block as this renderer binds it this frame.
  InstancedMeshParams MeshParams() const;

  Cvar size;
  MaterialSlot slot;
  int32_t frame_material_index = -1;
  Object* mesh = nullptr;
  std::unique_ptr<Material> material;
  InputPin* obj_input = nullptr;
  InputPin* particles_input = nullptr;
  // Instance count of the last draw call, summed over containers (tests read it).
  uint32_t last_instances = 0;
  uint32_t draws = 0;

 protected:
  particlerendererfx(int32_t type_index, const std::string& name, bool quad, const char* root_name);
  // The registrations after "size" and before "materials".
  virtual void RegisterOwnVariables() {}
  void Construct(int32_t slot_flags);
  // One draw of the container on the Deferred or Shadowmap pass (steps a to g).
  void DrawContainer(particlecontainerfx* container, Camera* camera, const Matrix& world, int32_t pass);

  CvarTreeNode node_;
  bool quad_ = false;
  const char* root_name_ = nullptr;
  void* obj_value_ = nullptr;  // what "obj" was linked to at the last change; never read
};

class particlerendererinstancedfx : public particlerendererfx {
 public:
  static constexpr int32_t kTypeIndex = 20;
  static EngineComponent* Create(const std::string& name);
  explicit particlerendererinstancedfx(const std::string& name);

  void Draw(Camera* camera, const Matrix& world, int32_t pass, Timestep timestep) override;
  bool DrawsPass(int32_t pass) const override;
  // Whether the Geometry pass would voxelize now ("voxelize", "visible", a ray tracer
  // with a scene).
  bool Voxelizes() const;

  Cvar voxelize;
  std::unique_ptr<Material> voxelization_material;
  std::unique_ptr<GFXAPI::Framebuffer> voxelization_framebuffer;
  uint32_t voxelized_points = 0;  // points of the last voxelization draw (tests read it)

 protected:
  void RegisterOwnVariables() override;

 private:
  void Voxelize(const ParticleBuffers& buffers, RaytraceScene& scene, const Matrix& world);
};

class particlerendererblendedfx : public particlerendererfx {
 public:
  static constexpr int32_t kTypeIndex = 21;
  static EngineComponent* Create(const std::string& name);
  explicit particlerendererblendedfx(const std::string& name);

  void Draw(Camera* camera, const Matrix& world, int32_t pass, Timestep timestep) override;
  bool DrawsPass(int32_t pass) const override;
};
