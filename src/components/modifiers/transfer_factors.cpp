/*
 * Builds the two factors that reshape the incoming factor, one through an editable curve and one
 * through a periodic wave. Once transfer_factors_init has installed the factories, each component
 * registers its variables and copies them into its block during Process. Curve Transfer has one
 * step more: it bakes its curve into a texture row first and keeps the row number in curve_row_
 * for WriteFields to send.
 */
#include "components/modifiers/transfer_factors.h"

#include "engine/core/component_registry.h"
#include "engine/core/gradient.h"

// The list position is the wave's number: 0 sine, 1 triangle, 2 square. The null ends the list.
const char* const kWaveTypeLabels[] = {"Sine", "Triangle", "Square", nullptr};

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kTransferAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;

constexpr Shape kCurveTransfer{"modifierfactorcurvetransferfx", modifierfactorcurvetransferfx::kBlockSize,
                               kTransferAtOnce};
constexpr Shape kWaveTransfer{"modifierfactorwavetransferfx", modifierfactorwavetransferfx::kBlockSize,
                              kTransferAtOnce};
}  // namespace

// --- Curve Transfer ----------------------------------------------------------------------

EngineComponent* modifierfactorcurvetransferfx::Create(const std::string& name) {
  return publisher_create<modifierfactorcurvetransferfx>(name);
}
modifierfactorcurvetransferfx::modifierfactorcurvetransferfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kCurveTransfer) {}

void modifierfactorcurvetransferfx::RegisterVariables() {
  // The variable is given the address of a member, so the starting curve lives as long as the
  // component does.
  CvarTreeRegisterCurve(&curve, "Curve", &default_curve_);
  // An input range of 0.2 to 0.6 brings a factor of 0.3 to (0.3 - 0.2) / 0.4 = 0.25. If the curve
  // reads 0.5 there, amplitude 2 and base 1 give 0.5 x 2 + 1 = 2.
  CvarTreeRegisterFloat(&input_min, "Input Range Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&input_max, "Input Range Max", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&output_amplitude, "Output Amplitude", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&output_base, "Output Base Value", 0.0f, -10.0f, 10.0f);
  mark_keyframable(output_amplitude);
  mark_keyframable(output_base);
}

// Rows are handed out afresh every project frame, so the row is baked here and never
// kept from an earlier frame.
void modifierfactorcurvetransferfx::Process(FrameRenderLists* lists, Timestep timestep) {
  // The bake has to come before the base Process, which uploads the block at once: in the other
  // order WriteFields would send the previous frame's row. A variable without a curve gives -1.
  curve_row_ = curve.curve ? curveBakeToTexture(*curve.curve) : -1;
  ModifierFactorComponent::Process(lists, timestep);
}

void modifierfactorcurvetransferfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace curve_transfer_block;
  writer.Curve(kCurveRow, curve_row_);
  writer.Float(kInputMin, input_min);
  writer.Float(kInputMax, input_max);
  writer.Float(kOutputAmplitude, output_amplitude);
  writer.Float(kOutputBase, output_base);
}

// --- Wave Transfer -----------------------------------------------------------------------

EngineComponent* modifierfactorwavetransferfx::Create(const std::string& name) {
  return publisher_create<modifierfactorwavetransferfx>(name);
}
modifierfactorwavetransferfx::modifierfactorwavetransferfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kWaveTransfer) {}

void modifierfactorwavetransferfx::RegisterVariables() {
  CvarTreeRegisterChoice(&wave_type, "Wave Type", kWaveTypeLabels, 0);
  CvarTreeRegisterBool(&modulate, "Modulate", 0.0f);
  // The defaults run one full cycle as the factor goes from 0 to 1. With frequency 2 and phase
  // shift 0.25, a factor of 0.5 lands at 1.25 cycles, a quarter of the way into the second wave.
  CvarTreeRegisterFloat(&frequency, "Frequency", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&phase_shift, "Phase Shift", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&amplitude, "Amplitude", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&base_value, "Base Value", 0.0f, 0.0f, 10.0f);
  // The loop goes over pointers so that the members themselves are marked, not copies. "Modulate"
  // is not in the list and so is not marked.
  for (Cvar* v : {&wave_type, &frequency, &phase_shift, &amplitude, &base_value}) mark_keyframable(*v);
}

void modifierfactorwavetransferfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace wave_transfer_block;
  // Six 4-byte words in a row, from 0 to 20, fill the 24-byte block.
  writer.Choice(kWaveType, wave_type);
  writer.Checkbox(kModulate, modulate);
  writer.Float(kFrequency, frequency);
  writer.Float(kPhaseShift, phase_shift);
  writer.Float(kAmplitude, amplitude);
  writer.Float(kBaseValue, base_value);
}

void transfer_factors_init() {
  ComponentTypeRegistry[modifierfactorcurvetransferfx::kTypeIndex].factory = modifierfactorcurvetransferfx::Create;
  ComponentTypeRegistry[modifierfactorwavetransferfx::kTypeIndex].factory = modifierfactorwavetransferfx::Create;
}
