#pragma once
// The noise, displace and texture displace vertex modifiers (vertex_modifier_frame.h):
// - Noise (480-byte block, per pass, gizmo Position and Rotation): moves vertices along
//   their normal or away from the gizmo by simplex noise, inside "Radius" with a
//   falloff curve. Renaming it renames its snippet (the buffer keeps its first name).
// - Displace (48 bytes, upload at once): a constant vector and a vector along the
//   normal.
// - Texture Displace (496 bytes, per pass, gizmo Position and Rotation): moves
//   vertices by a texture's value mapped through the gizmo. Each
//   Process registers the "Texture" in the frame material table (albedo only) and keeps
//   its index and the texture's flip_y byte for the frame's callbacks; no texture keeps
//   index 0 (the default material, which has no albedo texture: nothing moves).
//   "Texture Clamp Mode" is registered, shown and saved but read by nothing.
// Block layouts are the kNoise*, kDisplace* and kTextureDisplace* offsets below; the
// laws are written in shaders/vertex_modifiers/*_modifier.glsl. Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_curve_row.h"
#include "components/modifiers/vertex_modifier_frame.h"

// "Along Normal", "Radial".
extern const char* const kVertexDisplacementModeLabels[];
// "Clamp UV", "Wrap UV".
extern const char* const kTextureClampModeLabels[];
// "Plane YZ", "Plane XZ", "Plane XY".
extern const char* const kUvMappingPlaneLabels[];

// Field offsets of the noise block (after the 384-byte header).
namespace noise_block {
inline constexpr uint32_t kPhase = 384;  // vec4: "Noise Phase 3D", "Noise Phase Time"
inline constexpr uint32_t kScale = 400;
inline constexpr uint32_t kFalloffRow = 412;
inline constexpr uint32_t kStrength = 416;
inline constexpr uint32_t kInverseFalloff = 428;
inline constexpr uint32_t kPosition = 432;
inline constexpr uint32_t kRelative = 444;
inline constexpr uint32_t kRadius = 448;
inline constexpr uint32_t kMode = 460;
inline constexpr uint32_t kBase = 464;
inline constexpr uint32_t kAbsolute = 468;
inline constexpr uint32_t kScope = 472;
inline constexpr uint32_t kSize = 480;
}  // namespace noise_block

namespace displace_block {
inline constexpr uint32_t kNormal = 0;
inline constexpr uint32_t kNormalFactor = 12;
inline constexpr uint32_t kDisplacement = 16;
inline constexpr uint32_t kDisplacementFactor = 28;
inline constexpr uint32_t kScope = 32;
inline constexpr uint32_t kSize = 48;
}  // namespace displace_block

namespace texture_displace_block {
inline constexpr uint32_t kStrength = 384;
inline constexpr uint32_t kBase = 396;
inline constexpr uint32_t kScale = 400;
inline constexpr uint32_t kInverseFalloff = 412;
inline constexpr uint32_t kPosition = 416;
inline constexpr uint32_t kMode = 428;
inline constexpr uint32_t kRadius = 432;
inline constexpr uint32_t kAbsolute = 444;
inline constexpr uint32_t kFalloffRow = 448;
inline constexpr uint32_t kMaterialIndex = 452;
inline constexpr uint32_t kRadialMapping = 456;
inline constexpr uint32_t kSmooth = 460;
inline constexpr uint32_t kPlane = 464;
inline constexpr uint32_t kTextureFlag = 480;  // TextureResourceParams: flag, 0, 0, 1.0
inline constexpr uint32_t kSize = 496;
}  // namespace texture_displace_block

class vertexmodifiernoisefx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 67;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifiernoisefx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  // Renames the snippet after the component's current name.
  void GetResourceName() override;
  Matrix GizmoMatrix() override;

  Cvar influence_scope{};  // "Influence Scope"
  Cvar position{};         // "Position"
  Cvar rotation{};         // "Rotation"
  Cvar radius{};           // "Radius"
  Cvar mode{};             // "Displacement Mode"
  Cvar falloff{};          // "Falloff Curve"
  Cvar inverse_falloff{};  // "Inverse Falloff"
  Cvar relative{};         // "Relative to Modifier"
  Cvar strength{};         // "Strength"
  Cvar noise_scale{};      // "Noise Scale"
  Cvar noise_base{};       // "Noise Base"
  Cvar phase{};            // "Noise Phase 3D"
  Cvar phase_time{};       // "Noise Phase Time"
  Cvar absolute{};         // "Absolute Noise Value"
  CvarCurve falloff_curve;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  const Cvar* BoxRadius() const override { return &radius; }

 private:
  ModifierCurveRow falloff_row_;
};

class vertexmodifierdisplacefx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 71;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifierdisplacefx(const std::string& name);

  Cvar influence_scope{};      // "Influence Scope"
  Cvar displacement{};         // "Displacement"
  Cvar displacement_factor{};  // "Displacement Factor"
  Cvar normal{};               // "Normal Displacement"
  Cvar normal_factor{};        // "Normal Displacement Factor"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

class vertexmodifiertexturedisplacefx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 72;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifiertexturedisplacefx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  Matrix GizmoMatrix() override;

  // This frame's material table index of the texture (0 without one) and the texture's
  // flip_y byte (kept from the last frame that found a texture).
  int32_t material_index() const { return material_index_; }
  int32_t texture_flag() const { return texture_flag_; }

  Cvar position{};         // "Position"
  Cvar rotation{};         // "Rotation"
  Cvar scale{};            // "Scale"
  Cvar radius{};           // "Radius"
  Cvar mode{};             // "Displacement Mode"
  Cvar clamp_mode{};       // "Texture Clamp Mode", unread
  Cvar plane{};            // "UV Mapping Plane"
  Cvar falloff{};          // "Falloff Curve"
  Cvar inverse_falloff{};  // "Inverse Falloff"
  Cvar strength{};         // "Strength"
  Cvar noise_base{};       // "Noise Base"
  Cvar absolute{};         // "Absolute Value"
  Cvar radial{};           // "Radial Mapping"
  Cvar smooth{};           // "Smooth Displacement"
  Cvar texture{};          // "Texture"
  CvarCurve falloff_curve;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  const Cvar* BoxRadius() const override { return &radius; }
  void ProcessExtra(FrameRenderLists* lists) override;

 private:
  ModifierCurveRow falloff_row_;
  int32_t material_index_ = 0;
  int32_t texture_flag_ = 0;
};

// Installs the three factories into their registry rows.
void vertex_modifiers_init();
