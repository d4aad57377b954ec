#pragma once
// The particle modifiers that move, end and paint live particles: Attractor, Velocity,
// Swirl, Curl, VoxelCurl, Kill, Noise Kill and Colorize. Each runs nothing of its own:
// it publishes on "modifier" (pin type 11) a ParticleModifierResource whose two texts
// the container pastes into its lifecycle program, and keeps a small parameter block
// current in a buffer of its own.
// - The publisher core (snippet_publisher.h) owns the branch, buffer, resource and
//   output and runs the build order (kParticleProducerFamily: "modifier", class name
//   first, fixed for life); the member's input pins come between the resource and the
//   output. The factory then copies the class's texts in without the buffer, which
//   ApplyVariables or Process attach.
// - A member states a constant shape (where its block is written, whether it registers
//   a render item and when that item pushes the editor's frame item), its variables and
//   its fields (WriteFields, the offsets its *_block namespace names).
// - Process: the block written and uploaded whole (members that write in Process), the
//   class's texts and the buffer pointer copied into the resource, ProcessExtra, then
//   the render item (owner this, ItemMatrix, no dependencies, kind 1). Each call of the
//   item pushes the frame item as the shape says (index -1, owner the camera, gizmo
//   ItemMatrix, the matrix the item is called with), then, for the members that write
//   from their item, the block (the world position from the item's matrix).
// - Only a change on the first input is announced (notify_if_first_input_changed);
//   Curl's and VoxelCurl's "Fast" announce too, so the container rebuilds.
// - VoxelCurl's law (voxel_curl_inl.comp): Curl's step in free space, the same bits as
//   Curl where the step lands on occupancy 0.2 or less (the scene's voxel volume read
//   through its frame material entry, interpolated between voxel centres). A step that
//   lands above it loses its part into the surface, whose outward normal is the falling
//   slope of the occupancy (central differences one voxel either side), and the particle
//   is pushed out along that normal half a voxel at a time, at most four times; where
//   the occupancy has no slope it stays put. The surface holds whatever Curl's region
//   and factor say. Steps longer than about 0.8 voxel can cross the one-voxel shell the
//   voxelizer fills. The sub-item range is uploaded but not read.
// The modifier owns its publisher. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "components/framework/snippet_publisher.h"
#include "components/modifiers/modifier_block.h"
#include "components/modifiers/modifier_curve_row.h"
#include "components/particles/particle_modifier_resource.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/math.h"

struct Camera;
struct FrameRenderLists;

// ParticleModifierAttractor_Params (std140 storage).
namespace attractor_block {
inline constexpr uint32_t kPosition = 0;  // world position
inline constexpr uint32_t kRadius = 12;
inline constexpr uint32_t kVelocity = 16;
inline constexpr uint32_t kSize = 20;
}  // namespace attractor_block

// {Name}Params, declared by the params text itself (std140 uniform).
namespace velocity_block {
inline constexpr uint32_t kPosition = 0;  // "Position" as written
inline constexpr uint32_t kFalloffMode = 12;
inline constexpr uint32_t kRadius = 16;
inline constexpr uint32_t kFalloffInverse = 28;
inline constexpr uint32_t kVelocity = 32;
inline constexpr uint32_t kTimeStep = 44;
inline constexpr uint32_t kSize = 48;
}  // namespace velocity_block

// ParticleModifierSwirl_Params (std140 storage).
namespace swirl_block {
inline constexpr uint32_t kPosition = 0;  // world position
inline constexpr uint32_t kFalloffCurveRow = 12;
inline constexpr uint32_t kRadius = 16;
inline constexpr uint32_t kFalloffInverse = 28;
inline constexpr uint32_t kAngularVelocity = 32;  // radians per second
inline constexpr uint32_t kVelocityRandomness = 36;
inline constexpr uint32_t kTimeStep = 40;
inline constexpr uint32_t kAngleRandomness = 44;
inline constexpr uint32_t kAxis = 48;   // then 4 bytes never written
inline constexpr uint32_t kScale = 64;  // then 4 bytes never written
inline constexpr uint32_t kSize = 80;
}  // namespace swirl_block

// ParticleModifierCurl_Params (scalar uniform).
namespace curl_block {
inline constexpr uint32_t kPosition = 0;  // world position
inline constexpr uint32_t kFalloffMode = 12;
inline constexpr uint32_t kRadius = 16;
inline constexpr uint32_t kFalloffInverse = 28;
inline constexpr uint32_t kStrength = 32;
inline constexpr uint32_t kNoiseSpeed = 44;
inline constexpr uint32_t kNoiseScale = 48;
inline constexpr uint32_t kSize = 60;
}  // namespace curl_block

// ParticleModifierVoxelCurl_Params (scalar uniform): Curl's 60 bytes, then these.
namespace voxel_curl_block {
inline constexpr uint32_t kVoxelMaterialIndex = 60;
inline constexpr uint32_t kFirstSubItem = 64;
inline constexpr uint32_t kSubItemCount = 68;
inline constexpr uint32_t kSize = 72;
}  // namespace voxel_curl_block

// ParticleModifierKill_Params (std140 uniform).
namespace kill_block {
inline constexpr uint32_t kFactorBase = 0;
inline constexpr uint32_t kFactorRange = 4;
inline constexpr uint32_t kMinLifetime = 8;
inline constexpr uint32_t kMaxLifetime = 12;
inline constexpr uint32_t kSize = 16;
}  // namespace kill_block

// ParticleModifierNoiseKill_Params (std140 storage).
namespace noise_kill_block {
inline constexpr uint32_t kPosition = 0;  // "Position" as written
inline constexpr uint32_t kFalloffMode = 12;
inline constexpr uint32_t kRadius = 16;
inline constexpr uint32_t kFalloffInverse = 28;
inline constexpr uint32_t kNoiseScale = 32;
inline constexpr uint32_t kNoiseKillRange = 44;
inline constexpr uint32_t kSize = 48;
}  // namespace noise_kill_block

// ParticleModifierColorize_Params (std140 uniform).
namespace particle_colorize_block {
inline constexpr uint32_t kColor = 0;  // vec4
inline constexpr uint32_t kOperationMode = 16;
inline constexpr uint32_t kBlendMode = 20;
inline constexpr uint32_t kGradientRow = 24;
inline constexpr uint32_t kRandomness = 28;
inline constexpr uint32_t kBlendFromPrevious = 32;
inline constexpr uint32_t kSize = 36;
}  // namespace particle_colorize_block

// What every particle modifier shares.
class particlemodifierfx : public EngineComponent {
 public:
  enum class BlockWrite {
    InProcess,   // once a frame, from the variables
    AtItemCall,  // at every call of the render item, with the item's matrix
  };
  enum class FrameItemPass { None, Geometry, Every };
  // What a member states besides its variables and its fields.
  struct Shape {
    const char* class_name;  // also the catalogue's publisher name
    uint32_t block_size;
    BlockWrite write;
    bool render_item;  // Colorize registers none
    FrameItemPass frame_item;
  };

  // The rest of construction, run once by publisher_create: the publisher's build
  // order with the member's input pins, then its texts without the buffer.
  void Build();

  CvarTreeNode* GetVariablesNode() override { return publisher_.node(); }
  void OnInputConnected(int32_t input_pin_id) override { InputChanged(input_pin_id); }
  void OnInputDisconnected(int32_t) override {}
  // Attaches the buffer and copies the class's texts; uploads nothing.
  void ApplyVariables() override;
  void InputChanged(int32_t input_pin_id) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // The call text the resource receives (the class's one text; Curl picks a variant).
  virtual std::string GetCallCode() const;
  // The render item's transform, also the frame item's gizmo matrix.
  virtual Matrix ItemMatrix() const { return matIdentity(); }
  // One call of the render item, as the scene driver makes it.
  virtual void ItemCall(Camera* camera, const Matrix& matrix, int32_t pass, Timestep timestep);

  const char* class_name() const { return shape_.class_name; }
  const ParticleModifierResource& resource() const;
  GpuBuffer* params_buffer() const { return publisher_.buffer(); }
  OutputPin* output() const { return publisher_.output(); }
  // The block's bytes (the buffer's CPU-side copy), null without a buffer.
  const uint8_t* block() const { return publisher_.block(); }

 protected:
  particlemodifierfx(int32_t type_index, const std::string& name, const Shape& shape);

  virtual void RegisterVariables() = 0;
  virtual void AddInputPins() {}
  // The member's fields. item_world is the item's matrix for the members that write at
  // its calls, the identity for the others; timestep is the frame's (Process) or the
  // call's.
  virtual void WriteFields(ModifierBlockWriter&, const Matrix& /*item_world*/, Timestep /*timestep*/) {}
  // What Process does after the texts are published, before the item is pushed.
  virtual void ProcessExtra() {}
  // Writes the fields into the buffer's CPU copy and uploads it whole; nothing without
  // a buffer.
  void UpdateBlock(const Matrix& item_world, Timestep timestep);
  void PublishTexts();
  uint8_t* mutable_block() { return publisher_.block(); }
  void UploadBlock() { publisher_.Upload(); }
  ParticleModifierResource& resource_mut();
  // Releases the parameter buffer and takes buffer in its place (also the resource's).
  void ReplaceParamsBuffer(GpuBuffer* buffer) { publisher_.ReplaceBuffer(buffer); }
  // The frame item the editor picks and outlines the modifier by.
  void PushFrameItem(Camera* camera, const Matrix& gizmo, const Matrix& matrix);

 private:
  Shape shape_;
  SnippetPublisher publisher_;
};

// The members with a "Position" and "Radius" region (Velocity, Swirl, Curl, VoxelCurl,
// Noise Kill): the gizmo edits the position and scales by the radius.
class particlemodifierregionfx : public particlemodifierfx {
 public:
  bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
  // particle_volume_matrix of "Position" and "Radius".
  Matrix GizmoMatrix() const;
  Matrix ItemMatrix() const override { return GizmoMatrix(); }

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
  // Identity with "Position" as translation.
  Matrix ItemMatrix() const override;

  Cvar position, radius, velocity;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;
};

class particlemodifiervelocityfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 24;
  static constexpr const char* kClassName = "particlemodifiervelocityfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiervelocityfx(const std::string& name);

  Cvar falloff, inverse_falloff, velocity;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;
};

class particlemodifierswirlfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 31;
  static constexpr const char* kClassName = "particlemodifierswirlfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifierswirlfx(const std::string& name);

  CvarCurve falloff_curve_value;  // the curve "Falloff Curve" shows
  Cvar falloff_curve, inverse_falloff, scale, angle, angle_randomness, velocity, velocity_randomness;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;

 private:
  ModifierCurveRow curve_row_;
};

class particlemodifiercurlfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 26;
  static constexpr const char* kClassName = "particlemodifiercurlfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiercurlfx(const std::string& name);

  void VariableChanged(Cvar* variable) override;
  std::string GetCallCode() const override;

  Cvar falloff, inverse_falloff, noise_scale, noise_speed, strength, fast;

 protected:
  particlemodifiercurlfx(int32_t type_index, const std::string& name, const Shape& shape);
  void RegisterVariables() override;
  // Curl's 60 bytes, the world position from the item's matrix.
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;
};

class particlemodifiervoxelcurlfx : public particlemodifiercurlfx {
 public:
  static constexpr int32_t kTypeIndex = 27;
  static constexpr const char* kClassName = "particlemodifiervoxelcurlfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiervoxelcurlfx(const std::string& name);

  std::string GetCallCode() const override;

  InputPin* entity_input() const { return entity_input_; }
  int32_t voxel_material_index() const { return voxel_material_index_; }

 protected:
  void AddInputPins() override;
  // The frame material entry holding the scene's voxel occupancy volume; empties the
  // call text when there is no scene (or the table is full).
  void ProcessExtra() override;
  // Curl's fields, then the material entry and the sub-item range of "fx_ent".
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;

 private:
  InputPin* entity_input_ = nullptr;
  int32_t voxel_material_index_ = -1;
};

class particlemodifierkillfx : public particlemodifierfx {
 public:
  static constexpr int32_t kTypeIndex = 29;
  static constexpr const char* kClassName = "particlemodifierkillfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifierkillfx(const std::string& name);

  Cvar factor_base, factor_range, min_lifetime, max_lifetime;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;
};

class particlemodifiernoisekillfx : public particlemodifierregionfx {
 public:
  static constexpr int32_t kTypeIndex = 28;
  static constexpr const char* kClassName = "particlemodifiernoisekillfx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiernoisekillfx(const std::string& name);

  Cvar falloff, inverse_falloff, noise_scale, noise_kill_range;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;
};

class particlemodifiercolorizefx : public particlemodifierfx {
 public:
  static constexpr int32_t kTypeIndex = 25;
  static constexpr const char* kClassName = "particlemodifiercolorizefx";
  static EngineComponent* Create(const std::string& name);
  explicit particlemodifiercolorizefx(const std::string& name);

  // The row of the gradient "Color Gradient" names, -1 when there is none.
  int32_t GradientRow() const;

  Cvar operation_mode, blend_mode, randomness, blend_from_previous, color, color_gradient;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer, const Matrix& item_world, Timestep timestep) override;
};

// Installs the eight factories (rows 24 to 29, 31 and 33 of the type table).
void particle_modifiers_init();
