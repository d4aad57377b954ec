#pragma once
// The two transfer modifier factors: they pass the incoming factor through a function
// and write the result back as the factor. Both upload their block at once in Process.
// - Curve Transfer: the factor brought from ["Input Range Min", "Input Range Max"] onto
//   [0, 1], looked up in "Curve", times "Output Amplitude" plus "Output Base Value".
//   Every Process bakes the curve anew into the next free row of the shared curve
//   texture and writes that row into its block, so two Curve Transfers of one frame
//   hold two rows and an edited curve shows in the next processed frame. 20-byte block.
// - Wave Transfer: a wave ("Wave Type": sine, triangle, square) of the factor times
//   "Frequency" plus "Phase Shift" (in cycles), with "Modulate" multiplied by the
//   incoming factor, times "Amplitude" plus "Base Value". 24-byte block.
// What the GLSL computes, degenerate ranges included, is in
// shaders/modifier_factor/{curve,wave}_transfer_factor_inl.comp. Main thread only.
#include <cstdint>
#include <string>

#include "components/modifiers/modifier_factor.h"

// "Sine", "Triangle", "Square", null.
extern const char* const kWaveTypeLabels[];

namespace curve_transfer_block {
inline constexpr uint32_t kCurveRow = 0;
inline constexpr uint32_t kInputMin = 4;
inline constexpr uint32_t kInputMax = 8;
inline constexpr uint32_t kOutputAmplitude = 12;
inline constexpr uint32_t kOutputBase = 16;
inline constexpr uint32_t kSize = 20;
}  // namespace curve_transfer_block

namespace wave_transfer_block {
inline constexpr uint32_t kWaveType = 0;
inline constexpr uint32_t kModulate = 4;
inline constexpr uint32_t kFrequency = 8;
inline constexpr uint32_t kPhaseShift = 12;
inline constexpr uint32_t kAmplitude = 16;
inline constexpr uint32_t kBaseValue = 20;
inline constexpr uint32_t kSize = 24;
}  // namespace wave_transfer_block

class modifierfactorcurvetransferfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 111;
  static constexpr uint32_t kBlockSize = curve_transfer_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorcurvetransferfx(const std::string& name);

  // Bakes "Curve" into a new row, then the upload-at-once Process.
  void Process(FrameRenderLists* lists, Timestep timestep) override;
  // The row the last Process baked (-1 before the first, or when no row was left).
  int32_t curve_row() const { return curve_row_; }

  Cvar curve{};             // "Curve"
  Cvar input_min{};         // "Input Range Min"
  Cvar input_max{};         // "Input Range Max"
  Cvar output_amplitude{};  // "Output Amplitude"
  Cvar output_base{};       // "Output Base Value"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;

 private:
  // The curve "Curve" starts with; a loaded file gives the variable a curve of its own.
  CvarCurve default_curve_;
  int32_t curve_row_ = -1;
};

class modifierfactorwavetransferfx : public ModifierFactorComponent {
 public:
  static constexpr int32_t kTypeIndex = 110;
  static constexpr uint32_t kBlockSize = wave_transfer_block::kSize;
  static EngineComponent* Create(const std::string& name);
  explicit modifierfactorwavetransferfx(const std::string& name);

  Cvar wave_type{};    // "Wave Type"
  Cvar modulate{};     // "Modulate"
  Cvar frequency{};    // "Frequency"
  Cvar phase_shift{};  // "Phase Shift"
  Cvar amplitude{};    // "Amplitude"
  Cvar base_value{};   // "Base Value"

 protected:
  void RegisterVariables() override;
  void WriteFields(ModifierBlockWriter& writer) override;
};

// Installs the two factories into their registry rows.
void transfer_factors_init();
