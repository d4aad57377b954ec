#include "components/modifiers/transfer_factors.h"

#include "engine/core/component_registry.h"
#include "engine/core/gradient.h"

const char* const kWaveTypeLabels[] = {"Sine", "Triangle", "Square", nullptr};

namespace {
using Shape = ModifierFactorComponent::Shape;
constexpr auto kTransferAtOnce = ModifierFactorComponent::ProcessShape::UploadAtOnce;

constexpr Shape kCurveTransfer{"modifierfactorcurvetransferfx", modifierfactorcurvetransferfx::kBlockSize, true,
                               kTransferAtOnce};
constexpr Shape kWaveTransfer{"modifierfactorwavetransferfx", modifierfactorwavetransferfx::kBlockSize, false,
                              kTransferAtOnce};
}  // namespace

// --- Curve Transfer ----------------------------------------------------------------------

EngineComponent* modifierfactorcurvetransferfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorcurvetransferfx>(name);
}
modifierfactorcurvetransferfx::modifierfactorcurvetransferfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kCurveTransfer) {}

void modifierfactorcurvetransferfx::RegisterVariables() {
  CvarTreeRegisterCurve(&curve, "Curve", &default_curve_);
  CvarTreeRegisterFloat(&input_min, "Input Range Min", 0.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&input_max, "Input Range Max", 1.0f, 0.0f, 1.0f);
  CvarTreeRegisterFloat(&output_amplitude, "Output Amplitude", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&output_base, "Output Base Value", 0.0f, -10.0f, 10.0f);
  Keyframable(output_amplitude);
  Keyframable(output_base);
}

// Rows are handed out afresh every project frame, so the row is baked here and never
// kept from an earlier frame.
void modifierfactorcurvetransferfx::Process(FrameRenderLists* lists, Timestep timestep) {
  curve_row_ = curve.curve ? curveBakeToTexture(*curve.curve) : -1;
  ModifierFactorComponent::Process(lists, timestep);
}

void modifierfactorcurvetransferfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Curve(0, curve_row_);
  writer.Float(4, input_min);
  writer.Float(8, input_max);
  writer.Float(12, output_amplitude);
  writer.Float(16, output_base);
}

// --- Wave Transfer -----------------------------------------------------------------------

EngineComponent* modifierfactorwavetransferfx::Create(const std::string& name) {
  return modifier_factor_create<modifierfactorwavetransferfx>(name);
}
modifierfactorwavetransferfx::modifierfactorwavetransferfx(const std::string& name)
    : ModifierFactorComponent(kTypeIndex, name, kWaveTransfer) {}

void modifierfactorwavetransferfx::RegisterVariables() {
  CvarTreeRegisterChoice(&wave_type, "Wave Type", kWaveTypeLabels, 0);
  CvarTreeRegisterBool(&modulate, "Modulate", 0.0f);
  CvarTreeRegisterFloat(&frequency, "Frequency", 1.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&phase_shift, "Phase Shift", 0.0f, 0.0f, 10.0f);
  CvarTreeRegisterFloat(&amplitude, "Amplitude", 1.0f, -10.0f, 10.0f);
  CvarTreeRegisterFloat(&base_value, "Base Value", 0.0f, 0.0f, 10.0f);
  for (Cvar* v : {&wave_type, &frequency, &phase_shift, &amplitude, &base_value}) Keyframable(*v);
}

void modifierfactorwavetransferfx::WriteFields(ModifierBlockWriter& writer) {
  writer.Choice(0, wave_type);
  writer.Checkbox(4, modulate);
  writer.Float(8, frequency);
  writer.Float(12, phase_shift);
  writer.Float(16, amplitude);
  writer.Float(20, base_value);
}

void transfer_factors_init() {
  ComponentTypeRegistry[modifierfactorcurvetransferfx::kTypeIndex].factory = modifierfactorcurvetransferfx::Create;
  ComponentTypeRegistry[modifierfactorwavetransferfx::kTypeIndex].factory = modifierfactorwavetransferfx::Create;
}
