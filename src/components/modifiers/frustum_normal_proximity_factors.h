#pragma once
// Three modifier factors that look outside the element's own position.
// - Frustum Cull: 1 for an element whose sphere of "Instance Radius" around its
//   position (carried by the block's matrix into the world) lies at least partly inside
//   the view frustum of the frame's Geometry-pass camera, else 0. A gizmo member
//   (Position, Rotation, no scale). Its 196-byte block is written in the Geometry pass
//   only, so shadow and other passes of the frame see that camera too. The block's
//   matrix: inverse(R^-1 x M) when the output feeds an instance-modifier input directly
//   and exactly one renderer transform R lies downstream, else inverse(M) (M the item's
//   world matrix as the driver gives it).
// - Normal: compares the element normal with "Direction": max(dot, 0), or with "Wrap
//   Around" (dot + 1) / 2, combined per "Modifier Function"; "Influence Scope" Global
//   carries the normal through the model and instance transforms first. 32-byte block,
//   written in every pass.
// - Mesh Proximity: the distance from the element position to the nearest triangle of
//   the transformed-geometry entries [first, first + count) of the renderer linked to
//   "fx_ent" (the ray-traced scene's data), divided by "Normalize Max Range" when
//   "Normalize", 1 / (1 + d) when "Inverse Distance", times "Factor Multiplier",
//   combined per "Modifier Function". Count 0 (no link, a link to something that is no
//   entity, a renderer without entries) leaves the value 0. 28-byte block uploaded in
//   Process; the only factor with a declared input.
// Block layouts: the *_block offsets below; the GLSL is in
// shaders/modifier_factor/{frustum_cull,normal,mesh_proximity}_factor_inl.comp.
// Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_factor.h"

namespace frustum_cull_block {
inline constexpr uint32_t kElementToWorld = 0;  // mat4, the block's matrix
inline constexpr uint32_t kView = 64;
inline constexpr uint32_t kProjection = 128;
inline constexpr uint32_t kInstanceRadius = 192;
inline constexpr uint32_t kSize = 196;
}  // namespace frustum_cull_block

namespace normal_factor_block {
inline constexpr uint32_t kDirection = 0;
inline constexpr uint32_t kWrapAround = 12;
inline constexpr uint32_t kModifierFunction = 16;
inline constexpr uint32_t kInfluenceScope = 20;
inline constexpr uint32_t kSize = 32;
}  // namespace normal_factor_block

namespace mesh_proximity_block {
inline constexpr uint32_t kModifierFunction = 0;
inline constexpr uint32_t kFirstEntry = 4;
inline constexpr uint32_t kEntryCount = 8;
inline constexpr uint32_t kFactorMultiplier = 12;
inline constexpr uint32_t kNormalize = 16;
inline constexpr uint32_t kInverseDistance = 20;
inline constexpr uint32_t kNormalizeMaxRange = 24;
inline constexpr uint32_t kSize = 28;
}  // namespace mesh_proximity_block

class InputPin;

class modifierfactorfrustumcullfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 127;
  static constexpr uint32_t kBlockSize = frustum_cull_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorfrustumcullfx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;

  Cvar position{};         // "Position"
  Cvar rotation{};         // "Rotation", degrees
  Cvar instance_radius{};  // "Instance Radius"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  void UpdateCameraPass(Camera* camera, const Matrix& item_world, int32_t pass) override;
  Matrix ItemTransform() override;

 private:
  // What the last Geometry pass gave the block (identities before the first).
  Matrix block_matrix_ = matIdentity();
  Matrix view_ = matIdentity();
  Matrix projection_ = matIdentity();
};

class modifierfactornormalfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 119;
  static constexpr uint32_t kBlockSize = normal_factor_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactornormalfx(const std::string& name);

  Cvar modifier_function{};  // "Modifier Function"
  Cvar influence_scope{};    // "Influence Scope"
  Cvar direction{};          // "Direction"
  Cvar wrap_around{};        // "Wrap Around"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class modifierfactormeshproximityfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 130;
  static constexpr uint32_t kBlockSize = mesh_proximity_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactormeshproximityfx(const std::string& name);

  InputPin* entity_input() const { return entity_input_; }

  Cvar modifier_function{};    // "Modifier Function"
  Cvar normalize{};            // "Normalize"
  Cvar inverse_distance{};     // "Inverse Distance"
  Cvar normalize_max_range{};  // "Normalize Max Range"
  Cvar factor_multiplier{};    // "Factor Multiplier"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  void AddDeclaredInputs() override;

 private:
  InputPin* entity_input_ = nullptr;  // "fx_ent"; owned by the component's pin lists
};

// Installs the three factories into their registry rows.
void frustum_normal_proximity_factors_init();
