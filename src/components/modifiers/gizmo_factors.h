#pragma once
// Four modifier factors that read the element's position in a frame the user places in
// the scene (modifier_factor.h gives what they share). All write their block in their
// render item's callback (per pass).
// - Noise (112-byte block; gizmo Position and Rotation, no scale):
//   3D noise of the position carried into the gizmo frame, its domain scaled and offset,
//   its value scaled and offset. "Type" picks the published call (Simplex, Simplex2,
//   Voronoi; any stored value but 1 and 2 gives Simplex) and is the only variable whose
//   change tells consumers to rebuild (notify_output_changed on "mf").
// - Distance Plane (88 bytes; gizmo Position, Rotation and "Range" as
//   a uniform scale): the distance across the gizmo's XY plane in units of "Range",
//   through the falloff curve. "Range" holds 1 in all three components after creation,
//   since the editor's gizmo edits it as a 3-component scale; only the first is stored
//   and used. "Gizmo Scale" sizes the editor box alone.
// - Distance Radial (92 bytes; gizmo Position, Rotation, per-axis
//   "Radius"): the distance from the centre in the frame where the ellipsoid is the unit
//   sphere, through the falloff curve, each axis optionally repeated.
// - From Position (80 bytes; no gizmo, no editor item): a value of
//   the position carried by T(Position) x Rot(Rotation) x S(Scale), written uninverted.
// The block matrix of Noise and Distance Plane follows modifier_pass_matrices in every
// pass (an unparented gizmo rides with the first renderer downstream), the renderer and
// the parent looked up once per frame (FrameRendererRule). Distance Radial
// writes in the Geometry pass only, with M as given, and uses the renderer only for a
// factor feeding an instance-modifier input with exactly one renderer downstream. The
// falloff curves are baked once per project frame (ModifierCurveRow).
// Block layouts: the *_block offsets below; the laws: the includes under
// shaders/modifier_factor/ ({noise,distance_plane,distance_radial,from_position}_factor_inl.comp).
// Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_curve_row.h"
#include "components/modifiers/modifier_factor.h"
#include "components/modifiers/modifier_pass.h"

// "Simplex", "Simplex2", "Voronoi".
extern const char* const kNoiseFactorTypeLabels[];
// The catalogue variant a stored "Type" value publishes: 1 and 2 as they are, anything
// else (after truncation) 0.
int noise_factor_variant(float type_value);

namespace noise_factor_block {
inline constexpr uint32_t kMatrix = 0;
inline constexpr uint32_t kDomainScale = 64;
inline constexpr uint32_t kModifierFunction = 76;
inline constexpr uint32_t kDomainOffset = 80;
inline constexpr uint32_t kValueScale = 92;
inline constexpr uint32_t kValueOffset = 96;
inline constexpr uint32_t kInfluenceScope = 100;
inline constexpr uint32_t kSize = 112;
}  // namespace noise_factor_block

namespace distance_plane_block {
inline constexpr uint32_t kMatrix = 0;
inline constexpr uint32_t kFalloffRow = 64;
inline constexpr uint32_t kInverseFalloff = 68;
inline constexpr uint32_t kMirrorDomain = 72;
inline constexpr uint32_t kRepeatDomain = 76;
inline constexpr uint32_t kInfluenceScope = 80;
inline constexpr uint32_t kModifierFunction = 84;
inline constexpr uint32_t kSize = 88;
}  // namespace distance_plane_block

namespace distance_radial_block {
inline constexpr uint32_t kMatrix = 0;
inline constexpr uint32_t kFalloffRow = 64;
inline constexpr uint32_t kInverseFalloff = 68;
inline constexpr uint32_t kRepeatX = 72;
inline constexpr uint32_t kRepeatY = 76;
inline constexpr uint32_t kRepeatZ = 80;
inline constexpr uint32_t kInfluenceScope = 84;
inline constexpr uint32_t kModifierFunction = 88;
inline constexpr uint32_t kSize = 92;
}  // namespace distance_radial_block

namespace from_position_block {
inline constexpr uint32_t kMatrix = 0;
inline constexpr uint32_t kModifierFunction = 64;
inline constexpr uint32_t kSize = 80;
}  // namespace from_position_block

// The renderer rule of Noise and Distance Plane for one frame: R (the first renderer
// transform downstream of "mf") and whether the factor has a parent. Both searches walk
// the project, and neither answer changes while the passes of a frame run (the graph
// and the frame's hierarchy hold still), so they are made at the first callback after
// each Process and reused by the frame's later passes; M may differ from pass to pass.
class FrameRendererRule {
 public:
  void Invalidate() { resolved_ = false; }
  ModifierPassMatrices Matrices(EngineComponent* member, int32_t output_id, const Matrix& item_world);

 private:
  bool resolved_ = false;
  bool has_renderer_ = false;
  bool parented_ = false;
  Matrix renderer_ = matIdentity();
};

class modifierfactornoisefx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 108;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactornoisefx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  void VariableChanged(Cvar* variable) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  const std::string& CallTemplate() const override;

  // T(Position) x Rot(Rotation).
  Matrix GizmoMatrix() const;

  Cvar modifier_function{};  // "Modifier Function"
  Cvar influence_scope{};    // "Influence Scope"
  Cvar type{};               // "Type"
  Cvar position{};           // "Position"
  Cvar rotation{};           // "Rotation", degrees
  Cvar domain_scale{};       // "Noise Domain Scale"
  Cvar domain_offset{};      // "Noise Domain Offset"
  Cvar value_scale{};        // "Noise Value Scale"
  Cvar value_offset{};       // "Noise Value Offset"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  void UpdatePass(const Matrix& item_world, int32_t pass) override;
  Matrix ItemTransform() override { return GizmoMatrix(); }

 private:
  FrameRendererRule rule_;
  Matrix block_matrix_ = matIdentity();  // what the last pass gave the block
};

class modifierfactordistanceplanefx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 113;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactordistanceplanefx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  void Process(FrameRenderLists* lists, Timestep timestep) override;

  // T(Position) x Rot(Rotation) x uniform scale by the first component of "Range".
  Matrix GizmoMatrix() const;

  Cvar modifier_function{};  // "Modifier Function"
  Cvar influence_scope{};    // "Influence Scope"
  Cvar position{};           // "Position"
  Cvar rotation{};           // "Rotation", degrees
  Cvar range{};              // "Range"
  Cvar gizmo_scale{};        // "Gizmo Scale"
  Cvar falloff{};            // "Falloff Curve"
  Cvar inverse_falloff{};    // "Inverse Falloff"
  Cvar mirror_domain{};      // "Mirror Domain"
  Cvar repeat_domain{};      // "Repeat Domain"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  void UpdatePass(const Matrix& item_world, int32_t pass) override;
  Matrix ItemTransform() override { return GizmoMatrix(); }

 private:
  FrameRendererRule rule_;
  CvarCurve falloff_curve_;
  ModifierCurveRow falloff_row_;
  Matrix block_matrix_ = matIdentity();
};

class modifierfactordistanceradialfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 112;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactordistanceradialfx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;

  // T(Position) x Rot(Rotation) x S(Radius).
  Matrix GizmoMatrix() const;

  Cvar modifier_function{};  // "Modifier Function"
  Cvar influence_scope{};    // "Influence Scope"
  Cvar position{};           // "Position"
  Cvar rotation{};           // "Rotation", degrees
  Cvar radius{};             // "Radius"
  Cvar falloff{};            // "Falloff Curve"
  Cvar inverse_falloff{};    // "Inverse Falloff"
  Cvar repeat_x{};           // "Repeat Domain X"
  Cvar repeat_y{};           // "Repeat Domain Y"
  Cvar repeat_z{};           // "Repeat Domain Z"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  void UpdatePass(const Matrix& item_world, int32_t pass) override;
  Matrix ItemTransform() override { return GizmoMatrix(); }

 private:
  CvarCurve falloff_curve_;
  ModifierCurveRow falloff_row_;
  Matrix block_matrix_ = matIdentity();
};

class modifierfactorfrompositionfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 122;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorfrompositionfx(const std::string& name);

  // T(Position) x Rot(Rotation) x S(Scale), what the block holds.
  Matrix PositionMatrix() const;

  Cvar modifier_function{};  // "Modifier Function"
  Cvar position{};           // "Position"
  Cvar rotation{};           // "Rotation", degrees
  Cvar scale{};              // "Scale"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the four factories into their registry rows.
void gizmo_factors_init();
