#pragma once
// The ribbon particle renderer (row 22 "ParticleRendererRibbon"): keeps, for every
// particle slot of the container linked to "particles", a ring of its past positions
// (the ribbon history) and draws each ring as one camera-facing ribbon, lit in the
// G-buffer with shadows, or added into the blended-particles target ("transparent").
// - History: "SnapshotPositions" (particles x segments vec3, particle-major) and
//   "SnapshotStates" (one ParticleRibbonState per particle), made GPU-only and zeroed
//   whenever the inputs, the applied variables or "segments" change; sizing without a
//   "particles" link keeps the history as it was. A history larger than one storage
//   binding of the device is refused with an error naming the renderer: it then
//   snapshots, binds and draws nothing.
// - Snapshots: at most one per call of SnapshotParticles (the accumulator gains at most
//   one sampling interval a call; force takes one). The renderer's own Geometry-pass
//   callback snapshots unless "external update" is on; the compute pass runs also when
//   no snapshot is due (take 0), so the dispatch shape never depends on timing.
// - Drawing: strips (one instance per ribbon; every shadow pass, and the default "render
//   as strips (debug)") or indexed batches of 64 ribbons. Batches round up: 100 particles
//   make 2 instances and the vertex stage drops ribbons at max particles or more. A live
//   particle's ribbon is drawn (and voxelized) once its ring holds two snapshots of that
//   particle: a slot's reborn particle never shows its predecessor's trail.
// - "conservative raster" goes into the render state; a device without the extension
//   (lavapipe) ignores it.
// - Vertex modifiers and modifier factors on "vm" are pasted into the material's
//   Deferred and Shadowmap programs at the variant countdown's 1 -> 0 (in Process); a
//   link of the wrong kind is reported every Process while it stays, and the last good
//   programs keep drawing.
// - BindRibbonStates writes its 48-byte RibbonRenderParams into the frame's
//   RibbonRecordArray (ribbon_records.h), so the block stays valid until the frame ends.
// Main thread only. The renderer owns its history, index buffer, materials and
// framebuffer; the new-frame program is shared by all ribbon renderers, held in the
// class's program set until the device goes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/framework/material_slot.h"
#include "components/framework/variable_bounds.h"
#include "engine/api/binding_map.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"
#include "engine/renderer/modifier_code_block.h"

struct Camera;
struct GpuBuffer;
struct Material;
struct ParticleBuffers;
struct RaytraceScene;
struct ShaderProgram;
class particlecontainerfx;
namespace GFXAPI {
struct Framebuffer;
}

// "ParticleSnapshotParamsBuffer" (16 bytes, std140).
struct ParticleSnapshotParams {
  int32_t particles = 0;
  int32_t segments = 0;
  uint32_t max_particles = 0;  // of the container being snapshot
  int32_t take = 0;            // 1: this call writes a snapshot
};
static_assert(sizeof(ParticleSnapshotParams) == 16);

// "RibbonRenderParamsBuffer" (48 bytes, std140).
struct RibbonRenderParams {
  int32_t max_segments = 0;
  int32_t base_idx = 0;  // the bits of "voxelization thickness" (a float), read back as one
  int32_t base_segment = 0;
  int32_t particles_per_segment = 0;
  float thickness = 0.0f;
  int32_t lights_num = 0;
  int32_t material_index = 0;
  float first_segment_time_factor = 0.0f;
  int32_t render_as_strips = 0;
  int32_t segment_subdivisions = 1;
  int32_t export_ribbon_t_as_modifier_factor = 0;
  int32_t export_segment_t_as_modifier_factor = 0;
};
static_assert(sizeof(RibbonRenderParams) == 48);

inline constexpr const char* kRibbonNewFrameProgramPath = "shaders/particles/ribbon_renderer_new_frame.comp";
inline constexpr uint32_t kRibbonBatch = 64;              // ribbons per indexed instance
inline constexpr uint32_t kRibbonPositionBytes = 12;      // one vec3 per particle and segment
inline constexpr uint32_t kRibbonStateBytes = 8;          // ParticleRibbonState
inline constexpr float kRibbonMinSamplingTime = 0.01f;    // the slider's low end
// The most vertices one ribbon draw asks for through its subdivisions. Segments and
// subdivisions each within their bounds still multiply: 256 x 32 is 16,322 vertices a
// ribbon, half a billion for 30,000 particles, a frame of minutes on a CPU device. The
// subdivisions of a pass are therefore cut, down to 1, to what keeps the draw under
// 2^24 vertices, some 16 times a default ribbon draw of 30,000 particles. At one
// subdivision the history itself, which one storage binding holds (128 MiB on
// lavapipe), keeps a draw under 2^25 vertices.
inline constexpr uint64_t kRibbonDrawVertexBudget = 16777216;
inline constexpr const char* kRibbonTransparentDefine = "RIBBON_MATERIAL_TRANSPARENT";

// The history: the ring buffers and the snapshot clock.
struct RibbonHistory {
  float accumulator = 0.0f;  // seconds gathered towards the next snapshot
  int32_t segments = 0;      // 2..256 once sized
  int32_t snapshots = 0;     // since the history was sized
  int32_t particles = 0;     // at least 1 once sized; 0: never sized
  GpuBuffer* positions = nullptr;  // "SnapshotPositions"
  GpuBuffer* states = nullptr;     // "SnapshotStates"
};

// "segments": rounded up, clamped to 2..256 (NaN gives 2).
int32_t ribbon_clamp_segments(float value);
// "segment subdivisions" and its shadow twin: rounded up, clamped to 1..32 (NaN gives 1).
int32_t ribbon_clamp_subdivisions(float value);
// "sampling time" as the clock uses it: the value, or 0.01 at or below 0 (and NaN).
float ribbon_sampling_time(float value);
// One call's step of the snapshot clock (nothing for a history never sized): adds
// min(delta, sampling time) to the accumulator and, when a whole interval is gathered or
// force is set, takes one snapshot: the counter advances and the interval leaves the
// accumulator (a forced snapshot may leave it below 0). True when a snapshot is taken.
bool ribbon_clock_step(RibbonHistory& history, float delta, float sampling_time_value, bool force);
// max(0, accumulator / sampling time): the part of the interval since the newest snapshot.
float ribbon_first_segment_time_factor(const RibbonHistory& history, float sampling_time_value);
// Indices of one batch of 64 ribbons of segments x subdivisions: n = D x (S - 1) quads a
// ribbon, (n + 1) x 2 vertices; quad j of ribbon r (first vertex V = r (n + 1) 2) is the
// triangles (V+2j, V+2j+1, V+2j+3) and (V+2j, V+2j+3, V+2j+2).
std::vector<uint32_t> ribbon_batch_indices(int32_t segments, int32_t subdivisions);
// Vertices of one ribbon in a strip draw: subdivisions x (segments - 1) x 2 + 2.
uint32_t ribbon_strip_vertex_count(int32_t segments, int32_t subdivisions);
// Instances of an indexed draw: (max particles + 63) / 64.
uint32_t ribbon_batch_instance_count(uint32_t max_particles);

class particlerendererribbonfx : public EngineComponent {
 public:
  static constexpr int32_t kTypeIndex = 22;
  static EngineComponent* Create(const std::string& name);
  explicit particlerendererribbonfx(const std::string& name);
  ~particlerendererribbonfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void OnInputConnected(int32_t pin) override { InputChanged(pin); }
  void OnInputDisconnected(int32_t pin) override { InputChanged(pin); }
  void InputsChanged() override;
  void ApplyVariables() override;
  void InputChanged(int32_t pin) override;
  void VariableChanged(Cvar* variable) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // Takes at most one snapshot of every linked container into the history.
  void SnapshotParticles(Timestep timestep, bool force);
  // The render item's callback (tests call it as the scene driver does).
  void Draw(Camera* camera, const Matrix& world, int32_t pass, Timestep timestep);

  // Binds the first linked container's particles and the history under the pattern
  // ("{}" for the plain names); empties out first and leaves it empty without a
  // container or history. Returns out.
  static BufferBindingMap& BindRibbonStates(particlerendererribbonfx* renderer, BufferBindingMap& out,
                                            const std::string& pattern);

  // The block a pass binds, with the pass's subdivisions.
  RibbonRenderParams RenderParams(int32_t subdivisions) const;
  // The variables as the history, the clock and the draws use them, each held within
  // its bounds (a replaced value is logged once, variable_bounds.h): "segments" 2..256,
  // "segment subdivisions" and "(shadows)" 1..32 (each rounded up) and no more than the
  // history's ribbons and segments allow under kRibbonDrawVertexBudget, "sampling time"
  // above 0 (0.01 in place of a value at or below 0), "thickness" and "voxelization
  // thickness" 0..5.
  int32_t Segments() const;
  int32_t Subdivisions() const;
  int32_t ShadowSubdivisions() const;
  float SamplingTime() const;
  float Thickness() const;
  float VoxelizationThickness() const;
  // The passes this frame's settings draw (the Geometry pass's voxelization aside).
  bool DrawsPass(int32_t pass) const;
  // The draw a pass makes of a container of max_particles: strip or indexed, with its
  // vertex (or index) and instance counts.
  struct DrawShape {
    bool strips = true;
    uint32_t count = 0;      // vertices a ribbon (strips) or indices an instance
    uint32_t instances = 0;
  };
  DrawShape ShapeOfPass(int32_t pass, uint32_t max_particles) const;

  const RibbonHistory& history() const { return history_; }
  GpuBuffer* index_buffer() const { return indices_; }
  // The indices the index buffer was last built from.
  const std::vector<uint32_t>& indices() const { return index_data_; }
  InputPin* particles_input() const { return particles_input_; }
  InputPin* vm_input() const { return vm_input_; }
  const ModifierCodeBlock& code_block() const { return code_; }

  Cvar segments, segment_subdivisions, segment_subdivisions_shadows, sampling_time, thickness,
      voxelization_thickness, transparent, conservative_raster, voxelize, shadow_casting, export_ribbon_t,
      export_segment_t, shadow_receiving, render_as_strips, external_update, wireframe;
  MaterialSlot slot;
  std::unique_ptr<Material> material;
  std::unique_ptr<Material> voxelization_material;
  std::unique_ptr<GFXAPI::Framebuffer> voxelization_framebuffer;
  int32_t variant_countdown = 0;
  int32_t frame_material_index = -1;
  // What the last draws did (tests read them): draw calls this frame, their shapes,
  // snapshots dispatched and their take flags, the lines of the last voxelization.
  uint32_t draws = 0;
  DrawShape last_shape;         // of the last Deferred draw
  DrawShape last_shadow_shape;  // of the last Shadowmap draw
  ParticleSnapshotParams last_snapshot;
  uint32_t snapshot_dispatches = 0;
  uint32_t voxelized_ribbons = 0;

 private:
  void SizeHistory();
  void ReleaseHistory();
  void RebuildIndices();
  void RebuildVariants();
  void DrawContainer(particlecontainerfx* container, Camera* camera, const Matrix& world, int32_t pass);
  void Voxelize(const ParticleBuffers& buffers, RaytraceScene& scene, const Matrix& world);
  // The containers linked to "particles", in link order (null for links without one).
  std::vector<particlecontainerfx*> LinkedContainers() const;
  void BindHistory(BufferBindingMap& bindings, const std::string& pattern) const;
  int32_t SubdivisionsOf(const Cvar& variable) const;

  CvarTreeNode node_;
  RibbonHistory history_;
  GpuBuffer* indices_ = nullptr;
  std::vector<uint32_t> index_data_;
  int32_t indices_segments_ = 0;      // what the index buffer was built for
  int32_t indices_subdivisions_ = 0;
  ModifierCodeBlock code_;
  InputPin* particles_input_ = nullptr;
  InputPin* vm_input_ = nullptr;
  bool refused_ = false;  // the last sizing did not fit the device
  mutable VariableBounds bounds_{*this};
};
