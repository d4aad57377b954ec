/*
 * Implements components that each compute three floats per frame and publish them on a "value"
 * output pin. The base class does the shared work: its Process calls the derived Compute, stores
 * the result with a mask of enabled axes in the output object, and refreshes a readable text where
 * the component has one. Each derived constructor registers its own variables, then the shared
 * output ones, and finally calls Publish, which creates the output object that Process writes to.
 * The Compute methods keep no state between frames, so a result depends only on the current
 * variables and, for the linear and wave components, on the time passed in.
 */
#include "components/framework/value_components.h"

#include <fmt/format.h>

#include <cmath>

#include "components/framework/input_notification.h"
#include "components/framework/value_noise.h"
#include "engine/core/component_registry.h"

namespace {

constexpr float kZero[3] = {0.0f, 0.0f, 0.0f};
// Default step of the quantizer, which snaps to whole numbers until it is changed. A zero default
// would switch the snapping off.
constexpr float kOne[3] = {1.0f, 1.0f, 1.0f};
// The order is tied to wave_kind and the switch in valuewavefx::Compute: index 1 must stay the
// triangle and 2 the sawtooth, with sine as the fallback.
const char* const kWaveTypes[] = {"Sine", "Triangle", "Sawtooth", nullptr};

// The wave's "type" truncated to an integer. Anything beyond the three choices is a
// sine: without a wave step the value would keep the last one and add the base to it
// every frame, drifting without end.
int wave_kind(float type) {
  // The bounds are open because the cast truncates toward zero: -0.5 becomes 0 and 2.9 becomes 2.
  // Testing before the cast matters, since converting NaN or a float too large for an int is
  // undefined.
  if (!(type > -1.0f && type < 3.0f)) return 0;  // NaN too
  return static_cast<int>(type);
}

}  // namespace

void value_components_init() {
  ComponentTypeRegistry[valuewavefx::kTypeIndex].factory = valuewavefx::Create;
  ComponentTypeRegistry[valuelinearfx::kTypeIndex].factory = valuelinearfx::Create;
  ComponentTypeRegistry[valuemanualfx::kTypeIndex].factory = valuemanualfx::Create;
  ComponentTypeRegistry[valuenoisefx::kTypeIndex].factory = valuenoisefx::Create;
  ComponentTypeRegistry[valuemultiplyaddfx::kTypeIndex].factory = valuemultiplyaddfx::Create;
  ComponentTypeRegistry[valuequantizefx::kTypeIndex].factory = valuequantizefx::Create;
}

// ---- What the six share. ----

ValueComponent::ValueComponent(int32_t type_index, const std::string& name, ValuesText text)
    : EngineComponent(type_index, name), node_(name, nullptr), text_(text) {}

ValueComponent::~ValueComponent() = default;

// Called by each derived constructor while its variable branch is open, after its own variables,
// so the axis switches come last in the registration order.
void ValueComponent::RegisterOutputVariables() {
  CvarTreeRegisterBool(&output_x, "OutputX", 1.0f);
  CvarTreeRegisterBool(&output_y, "OutputY", 1.0f);
  CvarTreeRegisterBool(&output_z, "OutputZ", 1.0f);
  // Process never writes the text for this kind, so the variable is not registered either. The two
  // places must agree.
  if (text_ == ValuesText::None) return;
  CvarTreeRegisterText(&values, "Values", "");
  values.unsaved = true;  // rewritten by every Process: nothing of the user's
}

// Has to run before the first Process, which uses output_ without a null test. The pin gets a
// plain pointer while output_ keeps ownership, so the output object lives only as long as this
// component.
void ValueComponent::Publish() {
  node_.owner = this;
  output_ = std::make_unique<ValueOutput>(fmt::format("{0}/internal/output", name));
  AddOutputPin("value", PinTypeValue)->value = static_cast<Resource*>(output_.get());
}

void ValueComponent::Process(FrameRenderLists*, Timestep timestep) {
  const std::array<float, 3> v = Compute(timestep);
  output_->values.assign(v.begin(), v.end());
  // Switching an axis off clears its bit but leaves its computed number in the values, so a reader
  // has to consult the mask. X and Z on with Y off gives 1 + 4 = 5. The switches are stored as
  // floats, hence the 0.5 threshold.
  int32_t mask = 0;
  if (output_x.value[0] > 0.5f) mask |= 1;
  if (output_y.value[0] > 0.5f) mask |= 2;
  if (output_z.value[0] > 0.5f) mask |= 4;
  output_->mask = mask;
  switch (text_) {
    case ValuesText::Plain:
      // The format means at least 7 characters and 3 significant digits, not 3 decimals: 3.14159
      // is shown as 3.14, padded on the left.
      values.text = fmt::format("X:{0:7.3} Y:{1:7.3} Z:{2:7.3}", v[0], v[1], v[2]);
      break;
    case ValuesText::Noise:
      values.text = fmt::format("[V = (Noise() + Base) * Scale] X:{0:7.3} Y:{1:7.3} Z:{2:7.3}", v[0], v[1], v[2]);
      break;
    case ValuesText::None:
      break;
  }
}

void ValueComponent::InputChanged(int32_t input_pin_id) { notify_if_first_input_changed(this, input_pin_id); }

// ---- The six. ----

EngineComponent* valuelinearfx::Create(const std::string& name) { return new valuelinearfx(name); }

valuelinearfx::valuelinearfx(const std::string& name) : ValueComponent(kTypeIndex, name, ValuesText::Plain) {
  {
    // The inner block ends the branch's lifetime before Publish runs, so only the variables are
    // registered under it. The other constructors follow the same pattern.
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterVec3(&base, "base", kZero);
    CvarTreeRegisterFloat(&frequency, "frequency", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&scale, "scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterFloat(&wrap, "wrap ar", 0.0f, 0.0f, 100.0f);
    RegisterOutputVariables();
    base.keyframeable = true;
    scale.keyframeable = true;
  }
  Publish();
}

// Works from the absolute time instead of adding up steps, so no error builds up in a running sum.
// With frequency 2, time 3, wrap 4, scale 0.5 and base (1, 0, 0), s is 6, wraps to 2, scales to 1,
// and the result is (2, 1, 1).
std::array<float, 3> valuelinearfx::Compute(Timestep timestep) {
  float s = frequency.value[0] * timestep.time;
  // Zero means no wrapping, and the test also avoids fmod by zero, which gives NaN. Wrapping comes
  // before scaling, so the ramp restarts at wrap times scale, not at wrap.
  if (wrap.value[0] > 0.0f) s = std::fmod(s, wrap.value[0]);
  const float v = s * scale.value[0];
  return {v + base.value[0], v + base.value[1], v + base.value[2]};
}

EngineComponent* valuemanualfx::Create(const std::string& name) { return new valuemanualfx(name); }

valuemanualfx::valuemanualfx(const std::string& name) : ValueComponent(kTypeIndex, name, ValuesText::None) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&value1, "value 1", 0.0f, 0.0f, 1000.0f);
    CvarTreeRegisterVec3(&value3, "value 3", kZero);
    RegisterOutputVariables();
    value1.keyframeable = true;
    value3.keyframeable = true;
  }
  Publish();
}

// The single value is an offset shared by all three axes: 10 with (1, 2, 3) gives (11, 12, 13).
std::array<float, 3> valuemanualfx::Compute(Timestep) {
  const float add = value1.value[0];
  return {value3.value[0] + add, value3.value[1] + add, value3.value[2] + add};
}

EngineComponent* valuenoisefx::Create(const std::string& name) { return new valuenoisefx(name); }

valuenoisefx::valuenoisefx(const std::string& name) : ValueComponent(kTypeIndex, name, ValuesText::Noise) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&frequency, "Frequency", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&scale, "Scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterVec3(&phase, "Phase", kZero);
    CvarTreeRegisterFloat(&base, "Base", 0.0f, -10.0f, 10.0f);
    CvarTreeRegisterBool(&absolute, "Absolute Value", 0.0f);
    RegisterOutputVariables();
  }
  Publish();
}

// Time is not used: the sample point is the phase times the frequency, so the result moves only
// when one of the variables does. The one noise sample goes to all three axes.
std::array<float, 3> valuenoisefx::Compute(Timestep) {
  const float f = frequency.value[0];
  const std::array<float, 3> point = {f * phase.value[0], f * phase.value[1], f * phase.value[2]};
  float v = (perlin_noise().noise(point) + base.value[0]) * scale.value[0];
  // Folding comes last, after base and scale. Noise -0.5 with base 0.25 and scale 2 gives -0.5,
  // which becomes 0.5.
  if (absolute.value[0] > 0.5f) v = std::fabs(v);
  return {v, v, v};
}

EngineComponent* valuewavefx::Create(const std::string& name) { return new valuewavefx(name); }

valuewavefx::valuewavefx(const std::string& name) : ValueComponent(kTypeIndex, name, ValuesText::Plain) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterFloat(&frequency, "frequency", 1.0f, 0.0f, 100.0f);
    CvarTreeRegisterFloat(&scale, "scale", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterVec3(&base, "base", kZero);
    CvarTreeRegisterChoice(&type, "type", kWaveTypes, 0);
    RegisterOutputVariables();
  }
  Publish();
}

std::array<float, 3> valuewavefx::Compute(Timestep timestep) {
  // The shapes read s differently. Sine takes it as radians and repeats every 2 pi, the triangle
  // every 2 and the sawtooth every 1, so changing the type at one frequency also changes the
  // period.
  const float s = frequency.value[0] * timestep.time;
  float w;
  switch (wave_kind(type.value[0])) {
    case 1: {  // triangle: up from 0 to 1 and down again over a period of 2
      const float r = std::fmod(s, 2.0f);
      // The second half is mirrored: s = 3.5 leaves r = 1.5, which gives 0.5 on the way down.
      w = r > 1.0f ? 1.0f - (r - 1.0f) : r;
      break;
    }
    case 2:  // sawtooth
      w = std::fmod(s, 1.0f);
      break;
    default:
      // Swings between -1 and 1, while the other two shapes stay between 0 and 1 for positive
      // time. The same scale therefore gives a sine twice the span.
      w = std::sin(s);
      break;
  }
  const float v = w * scale.value[0];
  return {v + base.value[0], v + base.value[1], v + base.value[2]};
}

EngineComponent* valuemultiplyaddfx::Create(const std::string& name) { return new valuemultiplyaddfx(name); }

valuemultiplyaddfx::valuemultiplyaddfx(const std::string& name)
    : ValueComponent(kTypeIndex, name, ValuesText::Plain) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterVec3(&multiply_a, "Multiply A", kZero);
    CvarTreeRegisterVec3(&multiply_b, "Multiply B", kZero);
    CvarTreeRegisterVec3(&add, "Add", kZero);
    RegisterOutputVariables();
    multiply_a.keyframeable = true;
    multiply_b.keyframeable = true;
    add.keyframeable = true;
  }
  Publish();
}

// Works axis by axis. Both factors default to zero, so the result equals the add term until both
// are set.
std::array<float, 3> valuemultiplyaddfx::Compute(Timestep) {
  std::array<float, 3> out;
  for (int i = 0; i < 3; ++i) out[i] = multiply_a.value[i] * multiply_b.value[i] + add.value[i];
  return out;
}

EngineComponent* valuequantizefx::Create(const std::string& name) { return new valuequantizefx(name); }

valuequantizefx::valuequantizefx(const std::string& name) : ValueComponent(kTypeIndex, name, ValuesText::Plain) {
  {
    ScopedCvarBranch branch(&node_);
    CvarTreeRegisterVec3(&input, "Input", kZero);
    CvarTreeRegisterVec3(&step, "Step", kOne);
    CvarTreeRegisterVec3(&offset, "Offset", kZero);
    RegisterOutputVariables();
    step.keyframeable = true;
    offset.keyframeable = true;
  }
  Publish();
}

// Snaps each axis down to a grid shifted by the offset: input 2.7, offset 0.5 and step 1 give
// floor(3.2) - 0.5 = 2.5. Because floor rounds toward minus infinity, a negative step snaps upward
// instead: 2.7 with step -1 and no offset gives 3.
std::array<float, 3> valuequantizefx::Compute(Timestep) {
  const float* in = input.value;
  const float* s = step.value;
  const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  // Written as a negated comparison so that a NaN in the step also lands here. The whole input
  // then passes through unchanged, as it does for an all-zero step.
  if (!(length > 0.0f)) return {in[0], in[1], in[2]};
  std::array<float, 3> out;
  for (int i = 0; i < 3; ++i) {
    // An axis without a step has no grid to snap to (dividing by it would publish a
    // value that is not a number): its input passes through.
    out[i] = s[i] == 0.0f ? in[i] : std::floor((in[i] + offset.value[i]) / s[i]) * s[i] - offset.value[i];
  }
  return out;
}
