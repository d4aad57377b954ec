/*
 * Builds two vertex modifiers, a twist about an axis with a falloff and a sum of Gerstner waves,
 * and prepares the numbers their shaders read. twist_waves_modifiers_init installs the factories,
 * and the constructors pass Shapes that ask for per-pass processing. The variables serve two
 * paths: Position and Rotation make the gizmo matrix, while WriteFields turns the settings into
 * block words. The free functions do the conversions for WriteFields, covering wave directions,
 * octave count and twist angle.
 */
#include "components/modifiers/twist_waves_modifiers.h"

#include <cmath>

#include "components/modifiers/modifier_pass.h"
#include "engine/api/image/image.h"
#include "engine/core/component_registry.h"

// The positions match the 0 and 1 that WriteFields sends as the blend mode.
const char* const kTwistBlendModeLabels[] = {"Blend Angle", "Blend Transformed Position", nullptr};
const char* const kVertexOverrideModeLabels[] = {"X-Y Plane", "Y-Z Plane", "X-Z Plane", "Radial", nullptr};

namespace {
using Shape = VertexModifierComponent::Shape;
constexpr auto kPerPass = VertexModifierComponent::ProcessShape::PerPass;

constexpr Shape kTwistShape{"vertexmodifiertwistfx", twist_block::kSize, kPerPass, true, true};
constexpr Shape kGerstnerShape{"vertexmodifiergerstnerwavesfx", gerstner_block::kSize, kPerPass, false, true};

const float kZeroes3[3] = {0.0f, 0.0f, 0.0f};
const float kOnes3[3] = {1.0f, 1.0f, 1.0f};
const float kZAxis[3] = {0.0f, 0.0f, 1.0f};
}  // namespace

// One xorshift step over three words of state. By the last line x and y already hold the old y and
// z, so the new z is t ^ old y ^ old z, and moving the assignments would change the whole
// sequence. The mask keeps 15 bits, giving 0 to 32767, the range gerstner_wave_directions divides
// by.
uint32_t GerstnerDirectionGenerator::Next() {
  uint32_t t = x ^ (x << 16);
  t ^= t >> 5;
  t ^= t << 1;
  x = y;
  y = z;
  z = t ^ x ^ y;
  return z & 0x7FFFu;
}

// Fills the table with unit directions spread around angle 0. The random value is mapped to [-1,
// 1] and scaled by randomization x pi, so 0.1 keeps the angles within about 0.314 radians, or 18
// degrees, either way. The generator is local, so each call starts the sequence over and the
// directions do not change from one upload to the next while randomization stays the same.
void gerstner_wave_directions(float randomization, uint32_t words[kGerstnerDirections]) {
  constexpr float kPi = 3.1415927f;
  GerstnerDirectionGenerator generator;
  for (int i = 0; i < kGerstnerDirections; ++i) {
    const float v = static_cast<float>(generator.Next());
    // With randomization 0 the angle is a zero whose sign follows (v / 32767) x 2 - 1,
    // so the sine half is +0 or -0: both are written as they come.
    const float angle = ((v / 32767.0f) * 2.0f - 1.0f) * randomization * kPi;
    // Cosine goes in the high 16 bits and sine in the low 16, both as half floats. Angle +0 gives
    // 0x3C000000, as 1.0 is 0x3C00, and angle -0 gives 0x3C008000.
    words[i] = (floatToHalf(std::cos(angle)) << 16) | floatToHalf(std::sin(angle));
  }
}

// The limits are applied while the value is still a float, because converting a float outside the
// int range is undefined. The cast then drops the fraction: 2.9 gives 2, and 0 gives 1.
int32_t gerstner_octave_count(float octaves) {
  float used = octaves;
  if (!(used >= 1.0f)) used = 1.0f;  // NaN too: one octave rather than an undefined count
  if (used > static_cast<float>(kGerstnerMaxOctaves)) used = static_cast<float>(kGerstnerMaxOctaves);
  return static_cast<int32_t>(used);
}

// The division is done in float and the product with pi in double, then rounded once to float. 90
// degrees gives 0.5 half turns, or about 1.5708 radians. Doing it all in one precision could
// change the last bits.
float twist_angle_radians(float degrees) {
  const float half_turns = degrees / 180.0f;
  return static_cast<float>(static_cast<double>(half_turns) * 3.141592653589793);
}

// --- Twist -------------------------------------------------------------------------------

EngineComponent* vertexmodifiertwistfx::Create(const std::string& name) {
  return publisher_create<vertexmodifiertwistfx>(name);
}
vertexmodifiertwistfx::vertexmodifiertwistfx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kTwistShape) {}

void vertexmodifiertwistfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZeroes3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZeroes3);
  CvarTreeRegisterVec3(&radius, "Radius", kOnes3);
  CvarTreeRegisterChoice(&blend_mode, "Blend Mode", kTwistBlendModeLabels, 0);
  CvarTreeRegisterCurve(&falloff, "Falloff Curve", &falloff_curve);
  CvarTreeRegisterBool(&inverse_falloff, "Inverse Falloff", 0.0f);
  CvarTreeRegisterVec3(&axis, "Twist Axis", kZAxis);
  // A new twist starts at angle 0, so it turns nothing until this is edited or keyed.
  CvarTreeRegisterFloat(&angle, "Angle", 0.0f, -10.0f, 10.0f);
  mark_keyframable(angle);
}

bool vertexmodifiertwistfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out, Cvar** scale_out) {
  // The gizmo moves the twist and scales its radius; it does not turn it.
  *position_out = &position;
  *rotation_out = nullptr;
  *scale_out = &radius;
  return true;
}

// The scale is one, so Radius stays out of the matrix and reaches the shader as a field of its
// own. Rotation does count here, although GetTransformVariables offers no handle for it.
Matrix vertexmodifiertwistfx::GizmoMatrix() { return modifier_gizmo_matrix(position, rotation, kOnes3); }

void vertexmodifiertwistfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace twist_block;
  writer.Vec3(kAxis, axis);
  // The variable holds degrees and the block holds radians, so the conversion happens here and the
  // stored value stays as the user typed it.
  writer.Float(kAngle, twist_angle_radians(angle.value[0]));
  writer.Vec3(kPosition, position);
  // The comparison lets only 0 or 1 through: 0.5, a negative value and NaN give 0, and anything
  // from 1 up gives 1.
  writer.Int(kBlendMode, blend_mode.value[0] >= 1.0f ? 1 : 0);
  writer.Vec3(kRadius, radius);
  // When the variable holds no curve, the member it was registered with is used, so there is a
  // curve to look up either way.
  writer.Curve(kFalloffRow, falloff_row_.Row(falloff.curve ? *falloff.curve : falloff_curve));
  writer.Checkbox(kInverseFalloff, inverse_falloff);
}

// --- Gerstner waves ----------------------------------------------------------------------

EngineComponent* vertexmodifiergerstnerwavesfx::Create(const std::string& name) {
  return publisher_create<vertexmodifiergerstnerwavesfx>(name);
}
vertexmodifiergerstnerwavesfx::vertexmodifiergerstnerwavesfx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kGerstnerShape) {}

void vertexmodifiergerstnerwavesfx::RegisterVariables() {
  CvarTreeRegisterVec3(&position, "Position", kZeroes3);
  CvarTreeRegisterVec3(&scale, "Scale", kOnes3);
  CvarTreeRegisterVec3(&rotation, "Rotation", kZeroes3);
  CvarTreeRegisterVec3(&domain_scale, "Domain Scale", kOnes3);
  CvarTreeRegisterFloat(&phase, "Phase", 0.0f, 0.0f, 1000.0f);
  CvarTreeRegisterVec3(&strength, "Strength", kOnes3);
  CvarTreeRegisterVec2(&shift, "Shift", 0.0f, 0.0f);
  CvarTreeRegisterFloat(&wave_length, "Wave Length", 0.01f, 0.0f, 100.0f);
  CvarTreeRegisterFloat(&steepness, "Wave Steepness", 0.5f, 0.0f, 1.0f);
  // No limits are given for this variable, so gerstner_octave_count bounds it when the block is
  // written.
  CvarTreeRegisterInt(&octaves, "Wave Octaves", 4);
  CvarTreeRegisterFloat(&octave_scale, "Wave Octave Scale", 0.7173f, 0.001f, 2.0f);
  CvarTreeRegisterFloat(&randomization, "Wave Direction Randomization", 0.1f, 0.0f, 1.0f);
  CvarTreeRegisterBool(&override_original, "Override Original", 0.0f);
  CvarTreeRegisterChoice(&override_mode, "Override Mode", kVertexOverrideModeLabels, 0);
}

bool vertexmodifiergerstnerwavesfx::GetTransformVariables(Cvar** position_out, Cvar** rotation_out,
                                                          Cvar** scale_out) {
  *position_out = &position;
  *rotation_out = &rotation;
  *scale_out = &scale;
  return true;
}

// "Scale" is only the gizmo's handle: the waves' size is "Domain Scale".
Matrix vertexmodifiergerstnerwavesfx::GizmoMatrix() { return modifier_gizmo_matrix(position, rotation, kOnes3); }

void vertexmodifiergerstnerwavesfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace gerstner_block;
  uint32_t directions[kGerstnerDirections];
  // The directions are worked out again at each write, so a changed randomization takes effect
  // without any cached table to refresh.
  gerstner_wave_directions(randomization.value[0], directions);
  // The writer takes signed integers, and the cast is there only to pass the packed bits on. The
  // value has no meaning as a number.
  for (int i = 0; i < kGerstnerDirections; ++i)
    writer.Int(kDirections + 4 * static_cast<uint32_t>(i), static_cast<int32_t>(directions[i]));
  // The one phase value is repeated in four consecutive words, from kPhase to kPhase + 12.
  for (uint32_t c = 0; c < 4; ++c) writer.Float(kPhase + 4 * c, phase);
  writer.Vec3(kDomainScale, domain_scale);
  writer.Vec3(kStrength, strength);
  writer.Vec3(kPosition, position);
  // The reserved words are set to 0 explicitly, so their content does not depend on what the block
  // held before.
  for (uint32_t w = 0; w < 4; ++w) writer.Int(kReserved + 4 * w, 0);
  writer.Float(kWaveLength, wave_length);
  writer.Float(kSteepness, steepness);
  writer.Int(kOctaves, gerstner_octave_count(octaves.value[0]));
  writer.Float(kOctaveScale, octave_scale);
}

// Must run before either modifier can be created through its registry row.
void twist_waves_modifiers_init() {
  ComponentTypeRegistry[vertexmodifiertwistfx::kTypeIndex].factory = vertexmodifiertwistfx::Create;
  ComponentTypeRegistry[vertexmodifiergerstnerwavesfx::kTypeIndex].factory = vertexmodifiergerstnerwavesfx::Create;
}
