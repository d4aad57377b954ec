#pragma once
// The twist and Gerstner waves vertex modifiers (vertex_modifier_frame.h), both per pass
// with the standard matrix header:
// - Twist (436-byte block; gizmo Position, no rotation, "Radius" as the scale handle;
//   G = T(Position) x Rot(Rotation)): turns vertices about "Twist Axis" through the
//   gizmo's centre by "Angle" (degrees, written in radians), inside "Radius" with a
//   falloff curve. The factory copies its texts in.
// - Gerstner waves (732-byte block; gizmo Position, Rotation, Scale; G = T x Rot, the
//   scale is a handle only): a sum of Gerstner waves whose 64 directions come from a
//   fixed-seed generator, packed as halves (cos high, sin low), rebuilt at every call
//   and the same at every call. "Shift", "Override Original" and "Override Mode" are
//   registered, shown and saved but reach no field; the four words at 700 are reserved
//   and written 0. The factory leaves the texts empty until ApplyVariables.
// Block layouts are the twist_block and gerstner_block offsets below; the laws are in
// shaders/vertex_modifiers/twist_modifier.glsl and gerstner_waves_modifier.glsl. Main
// thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_curve_row.h"
#include "components/modifiers/vertex_modifier_frame.h"

// "Blend Angle", "Blend Transformed Position".
extern const char* const kTwistBlendModeLabels[];
// "X-Y Plane", "Y-Z Plane", "X-Z Plane", "Radial" (also the UV member's projections).
extern const char* const kVertexOverrideModeLabels[];

namespace twist_block {
inline constexpr uint32_t kAxis = 384;
inline constexpr uint32_t kAngle = 396;  // radians
inline constexpr uint32_t kPosition = 400;
inline constexpr uint32_t kBlendMode = 412;
inline constexpr uint32_t kRadius = 416;
inline constexpr uint32_t kFalloffRow = 428;
inline constexpr uint32_t kInverseFalloff = 432;
inline constexpr uint32_t kSize = 436;  // no padding after the last field
}  // namespace twist_block

namespace gerstner_block {
inline constexpr uint32_t kDirections = 384;  // 64 words, 16 uvec4
inline constexpr uint32_t kPhase = 640;       // vec4, "Phase" four times
inline constexpr uint32_t kDomainScale = 656;
inline constexpr uint32_t kStrength = 672;
inline constexpr uint32_t kPosition = 688;
inline constexpr uint32_t kReserved = 700;  // four int32, 0
inline constexpr uint32_t kWaveLength = 716;
inline constexpr uint32_t kSteepness = 720;
inline constexpr uint32_t kOctaves = 724;
inline constexpr uint32_t kOctaveScale = 728;
inline constexpr uint32_t kSize = 732;
}  // namespace gerstner_block

inline constexpr int kGerstnerDirections = 64;
inline constexpr int32_t kGerstnerMaxOctaves = 128;

// The generator of the wave directions: three 32-bit words from a fixed seed, stepped by
// xorshift; Next answers z & 0x7FFF after the step (0 to 32767).
struct GerstnerDirectionGenerator {
  uint32_t x = 124242u;
  uint32_t y = 1190164922u;
  uint32_t z = 362560311u;
  uint32_t Next();
};

// The 64 direction words for a "Wave Direction Randomization": word i holds the halves
// of cos (high) and sin (low) of ((v_i / 32767) x 2 - 1) x randomization x pi, in single
// precision. No allocation.
void gerstner_wave_directions(float randomization, uint32_t words[kGerstnerDirections]);
// The octave count written for a "Wave Octaves" value: 1 below 1 (and for NaN), 128
// above 128, truncated.
int32_t gerstner_octave_count(float octaves);
// The twist angle written for "Angle" in degrees: (degrees / 180, single precision)
// times pi in double precision, rounded back to single.
float twist_angle_radians(float degrees);

class vertexmodifiertwistfx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 68;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifiertwistfx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  Matrix GizmoMatrix() override;

  Cvar position{};         // "Position"
  Cvar rotation{};         // "Rotation"
  Cvar radius{};           // "Radius"
  Cvar blend_mode{};       // "Blend Mode"
  Cvar falloff{};          // "Falloff Curve"
  Cvar inverse_falloff{};  // "Inverse Falloff"
  Cvar axis{};             // "Twist Axis"
  Cvar angle{};            // "Angle", degrees
  CvarCurve falloff_curve;

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
  const Cvar* BoxRadius() const override { return &radius; }

 private:
  ModifierCurveRow falloff_row_;
};

class vertexmodifiergerstnerwavesfx : public VertexModifierComponent {
 public:
  static constexpr int32_t kTypeIndex = 73;
  static EngineComponent* Create(const std::string& name);
  explicit vertexmodifiergerstnerwavesfx(const std::string& name);

  bool GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) override;
  Matrix GizmoMatrix() override;

  Cvar position{};           // "Position"
  Cvar scale{};              // "Scale", the gizmo's scale handle only
  Cvar rotation{};           // "Rotation"
  Cvar domain_scale{};       // "Domain Scale"
  Cvar phase{};              // "Phase"
  Cvar strength{};           // "Strength"
  Cvar shift{};              // "Shift", unread
  Cvar wave_length{};        // "Wave Length"
  Cvar steepness{};          // "Wave Steepness"
  Cvar octaves{};            // "Wave Octaves"
  Cvar octave_scale{};       // "Wave Octave Scale"
  Cvar randomization{};      // "Wave Direction Randomization"
  Cvar override_original{};  // "Override Original", unread
  Cvar override_mode{};      // "Override Mode", unread

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the two factories into their registry rows.
void twist_waves_modifiers_init();
