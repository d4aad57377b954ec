#pragma once
// The particle modifiers that move, end and paint live particles: Attractor, Velocity,
// Swirl, Curl, VoxelCurl, Kill, Noise Kill and Colorize. Each runs nothing of its own:
// it publishes on "modifier" (pin type 11) a ParticleModifierResource whose two texts
// the container pastes into its lifecycle program, and keeps a small parameter block
// current in a buffer of its own.
// - Build order (particle_modifier_create): construct, open the modifier's branch,
//   register its variables in table order, leave it, own it, make the buffer "{0}/{1}"
//   (class name first, fixed for life) of the block size, the resource of that name
//   (no buffer until ApplyVariables or Process attach it), input pins, then "modifier".
// - Process re-copies the class's texts and the buffer pointer into the resource every
//   frame. Blocks are written whole through ModifierBlockWriter and uploaded whole:
//   Attractor, Swirl, Curl and VoxelCurl at every call of their render item (the world
//   position from the item's matrix), the others once in Process.
// - Only a change on the first input is announced (notify_if_first_input_changed);
//   Curl's and VoxelCurl's "Fast" announce too, so the container rebuilds.
// - Gizmo members push their frame item (index -1, owner the camera) from their item in
//   the Geometry pass; Noise Kill at every call of its item, whatever the pass.
// The modifier owns its branch, buffer and resource. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/modifiers/modifier_curve_row.h"
#include "components/particles/particle_modifier_resource.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"

struct Camera;
struct FrameRenderLists;

// Block sizes and offsets (bytes), as the include files declare them.
namespace particle_modifier_block {
inline constexpr uint32_t kAttractorSize = 20;
inline constexpr uint32_t kVelocitySize = 48;
inline constexpr uint32_t kSwirlSize = 80;
inline constexpr uint32_t kCurlSize = 60;
inline constexpr uint32_t kVoxelCurlSize = 72;
inline constexpr uint32_t kKillSize = 16;
inline constexpr uint32_t kNoiseKillSize = 48;
inline constexpr uint32_t kColorizeSize = 36;
// Swirl.
inline constexpr uint32_t kSwirlCurveRow = 12;
inline constexpr uint32_t kSwirlAngularVelocity = 32;
inline constexpr uint32_t kSwirlAxis = 48;
inline constexpr uint32_t kSwirlScale = 64;
// VoxelCurl after Curl's 60 bytes.
inline constexpr uint32_t kVoxelMaterialIndex = 60;
inline constexpr uint32_t kFirstSubItem = 64;
inline constexpr uint32_t kSubItemCount = 68;
// Colorize.
inline constexpr uint32_t kColorizeGradientRow = 24;
}  // namespace particle_modifier_block

// What every particle modifier shares.
class particlemodifierfx : public EngineComponent {
 public:
  ~particlemodifierfx() override;

  CvarTreeNode* GetVariablesNode() override { return &node_; }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  // Attaches the buffer and copies the class's texts; uploads nothing.
  void ApplyVariables() override;
  void InputChanged(int32_t input_pin_id) override;

  // The call text the resource receives (the class's one text; Curl picks a variant).
  virtual std::string GetCallCode() const;

  const char* class_name() const { return class_name_; }
  const ParticleModifierResource& resource() const { return *resource_; }
  GpuBuffer* params_buffer() const { return buffer_; }
  OutputPin* output() const { return output_; }
  // The block's bytes (the buffer's CPU-side copy), null without a buffer.
  const uint8_t* block() const;

 protected:
  particlemodifierfx(int32_t type_index, const std::string& name, const char* class_name, uint32_t block_size,
                     bool barrier_free);

  virtual void RegisterVariables() = 0;
  virtual void AddInputPins() {}
  void PublishTexts();
  uint8_t* mutable_block();
  void UploadBlock();
  ParticleModifierResource& resource_mut() { return *resource_; }
  // Releases the parameter buffer and takes buffer in its place (also the resource's).
  void ReplaceParamsBuffer(GpuBuffer* buffer);
  // One render item: owner this, no dependencies, kind 1.
  void PushItem(FrameRenderLists* lists, const Matrix& transform,
                std::function<void(Camera*, const Matrix&, int32_t, Timestep)> callback);
  // The frame item the editor picks and outlines the modifier by.
  void PushFrameItem(Camera* camera, const Matrix& gizmo, const Matrix& matrix);
  static void Keyframable(Cvar& variable) { variable.keyframeable = true; }

 private:
  template <typename Modifier>
  friend EngineComponent* particle_modifier_create(const std::string& name);
  void Build();

  const char* class_name_;
  uint32_t block_size_;
  bool barrier_free_;
  CvarTreeNode node_;
  std::unique_ptr<ParticleModifierResource> resource_;
  GpuBuffer* buffer_ = nullptr;
  OutputPin* output_ = nullptr;
};

template <typename Modifier>
EngineComponent* particle_modifier_create(const std::string& name) {
  Modifier* modifier = new Modifier(name);
  modifier->Build();
  return modifier;
}

// The members with a "Position" and "Radius" region (Velocity, Swirl, Curl, VoxelCurl,
// Noise Kill): the gizmo edits the position and scales by the radius.
class particlemodifierregionfx : public particlemodifierfx {
 public:
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  // particle_volume_matrix of "Position" and "Radius".
  Matrix GizmoMatrix() const;

  Cvar position, radius;

 protected:
  using particlemodifierfx::particlemodifierfx;
};

class particlemodifierattractorfx : public particlemodifierfx {
 public:
  static constexpr int32_t kTypeIndex = 33;
  static constexpr const char* kClassName = "particlemodifierattractorfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifierattractorfx(const std::string& name);

  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // The render item's call: the frame item in the Geometry pass, then the block.
  void UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);
  // Identity with "Position" as translation.
  Matrix ItemMatrix() const;

  Cvar position, radius, velocity;

 protected:
  void RegisterVariables() override;
};

class particlemodifiervelocityfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 24;
  static constexpr const char* kClassName = "particlemodifiervelocityfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiervelocityfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void PushGizmoItem(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  Cvar falloff, inverse_falloff, velocity;

 protected:
  void RegisterVariables() override;
};

class particlemodifierswirlfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 31;
  static constexpr const char* kClassName = "particlemodifierswirlfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifierswirlfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  CvarCurve falloff_curve_value;  // the curve "Falloff Curve" shows
  Cvar falloff_curve, inverse_falloff, scale, angle, angle_randomness, velocity, velocity_randomness;

 protected:
  void RegisterVariables() override;

 private:
  ModifierCurveRow curve_row_;
};

class particlemodifiercurlfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 26;
  static constexpr const char* kClassName = "particlemodifiercurlfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiercurlfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void VariableChanged(Cvar* variable) override;
  std::string GetCallCode() const override;
  void UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  Cvar falloff, inverse_falloff, noise_scale, noise_speed, strength, fast;

 protected:
  particlemodifiercurlfx(int32_t type_index, const std::string& name, const char* class_name, uint32_t size,
                         bool barrier_free);
  void RegisterVariables() override;
  // Curl's 60 bytes, the world position from the matrix.
  void WriteCurlFields(const Matrix& matrix);
};

class particlemodifiervoxelcurlfx : public particlemodifiercurlfx {
 public:
  static constexpr int32_t kTypeIndex = 27;
  static constexpr const char* kClassName = "particlemodifiervoxelcurlfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiervoxelcurlfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  std::string GetCallCode() const override;
  void UpdateParams(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  InputPin* entity_input() const { return entity_input_; }
  int32_t voxel_material_index() const { return voxel_material_index_; }

 protected:
  void AddInputPins() override;

 private:
  // The frame material entry holding the scene's voxel occupancy volume; empties the
  // call text when there is no scene (or the table is full).
  void RegisterVoxelMaterial();

  InputPin* entity_input_ = nullptr;
  int32_t voxel_material_index_ = -1;
};

class particlemodifierkillfx : public particlemodifierfx {
 public:
  static constexpr int32_t kTypeIndex = 29;
  static constexpr const char* kClassName = "particlemodifierkillfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifierkillfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;

  Cvar factor_base, factor_range, min_lifetime, max_lifetime;

 protected:
  void RegisterVariables() override;
};

class particlemodifiernoisekillfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 28;
  static constexpr const char* kClassName = "particlemodifiernoisekillfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiernoisekillfx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  void PushGizmoItem(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  Cvar falloff, inverse_falloff, noise_scale, noise_kill_range;

 protected:
  void RegisterVariables() override;
};

class particlemodifiercolorizefx : public particlemodifierfx {
 public:
  static constexpr int32_t kTypeIndex = 25;
  static constexpr const char* kClassName = "particlemodifiercolorizefx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiercolorizefx(const std::string& name);

  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // The row of the gradient "Color Gradient" names, -1 when there is none.
  int32_t GradientRow() const;

  Cvar operation_mode, blend_mode, randomness, blend_from_previous, color, color_gradient;

 protected:
  void RegisterVariables() override;
};

// Installs the eight factories (rows 24 to 29, 31 and 33 of the type table).
void particle_modifiers_init();
