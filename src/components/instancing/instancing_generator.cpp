/*
 * Carries a generator from its pins and variables to a compute dispatch over its instance set.
 * Link and variable changes only set rebuild_countdown; the work waits for the next run, where
 * RebuildIfDue gathers the modifier code, writes it into the defines of the programs and reloads
 * them. The dispatch then gets the same gathered code along with the set, so a run has to rebuild
 * before it dispatches. UploadCount comes ahead of both, since it sizes the set and writes the
 * block that goes with it.
 */
#include "components/instancing/instancing_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "components/framework/modifier_injection.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/component_group.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "system/log.h"

uint32_t instancing_variable_count(float value) {
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also
  // returns 0 and never reaches the integer cast.
  if (!(value > 0.0f)) return 0;  // NaN and negatives too
  const double truncated = std::trunc(static_cast<double>(value));
  return static_cast<uint32_t>(std::min<double>(truncated, kInstancingVariableCountCap));
}

uint32_t instancing_max_storage_count() { return instancing_max_capacity(); }

uint32_t instancing_clamp_storage_count(const EngineComponent& component, uint64_t count, const std::string& asked,
                                        bool& warned) {
  const uint32_t limit = instancing_max_storage_count();
  if (count <= limit) {
    // Arms the warning again. With a limit of 2796202, asking 3000000 on every run logs once;
    // after a run asking 500, the next 3000000 logs again.
    warned = false;
    return static_cast<uint32_t>(count);
  }
  if (!warned)
    LOG_WARNING("%s: %s is out of range (at most %u instances fit one storage binding of the device); %u are made",
                component.name.c_str(), asked.c_str(), limit, limit);
  warned = true;
  return limit;
}

std::string instancing_count_text(const Cvar& variable, int components) {
  std::string text = "\"" + variable.name + "\" " + CvarValueText(variable, 0);
  for (int c = 1; c < components; ++c) text += " x " + CvarValueText(variable, c);
  return text;
}

uint32_t InstancingGenerator::BoundedCount(const Cvar& variable, uint32_t low, uint32_t high) const {
  // The bounds are signed, so a high above 2^31 - 1 is lowered first; cast as it is, 4294967295
  // would turn into -1.
  const int32_t most = static_cast<int32_t>(std::min<uint32_t>(high, 0x7fffffffu));
  return static_cast<uint32_t>(bounds_.Truncate(variable, static_cast<int32_t>(low), most));
}

InstancingGenerator::InstancingGenerator(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), node(name, nullptr), shape_(shape) {
  node.owner = this;
}

InstancingGenerator::~InstancingGenerator() { instancing_destroy_buffers(set_); }

// Call it exactly once: a second call would overwrite set_ without destroying the first set and
// append the pins and programs again. Until it has run, programs_ is empty and program() has no
// front element to return.
void InstancingGenerator::CreateFrame(uint32_t initial_count) {
  set_ = instancing_create_buffers(initial_count);

  auto add_input = [this](const char* pin_name, std::vector<int32_t> types, bool several) {
    auto* pin = new InputPin(pin_name, std::move(types), several);
    declared_inputs.push_back(pin);
    RebuildPinLists();
    return pin;
  };
  if (shape_.spawn_input) spawn_input_ = add_input("spawn_mf", {PinTypeModifierFactor}, true);
  if (shape_.im_input) im_input_ = add_input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true);
  if (shape_.source_name) source_input_ = add_input(shape_.source_name, shape_.source_types, false);

  resource_.name = fmt::format("{0}/internal", name);
  resource_.buffers = set_;
  output_ = AddOutputPin("inst", PinTypeInstances);
  // The pin points at a member of this generator, so the value is good only as long as the
  // generator lives.
  output_->value = static_cast<Resource*>(&resource_);
  RebuildPinLists();

  // Built with only the entry's define; the first run fills the blocks and reloads.
  if (shape_.entries.empty()) {
    programs_.push_back(shaderBuildCompute(shape_.template_path, ShaderDefines{}));
  } else {
    for (const char* entry : shape_.entries) {
      ShaderDefines defines;
      // The define renames this entry's function to main, so one template yields a separate
      // program per entry; the index in programs_ follows the order of shape_.entries.
      defines[entry] = "main";
      programs_.push_back(shaderBuildCompute(shape_.template_path, defines));
    }
  }
}

void InstancingGenerator::InputsChanged() {
  // Only an idle countdown is started; one already running keeps its value.
  if (rebuild_countdown == 0) rebuild_countdown = 1;
}

void InstancingGenerator::ApplyVariables() { rebuild_countdown = 1; }

void InstancingGenerator::InputChanged(int32_t input_pin_id) {
  const bool modifier_pin = (spawn_input_ && spawn_input_->id == input_pin_id) ||
                            (im_input_ && im_input_->id == input_pin_id);
  switch (shape_.variant) {
    case InputVariant::SourceAndModifiers:
      // For this variant a source change too starts an idle countdown through InputsChanged. The
      // modifier test below differs only when a longer countdown is running, which a modifier link
      // cuts to 1.
      InputsChanged();
      notify_output_changed(output_->id);
      if (modifier_pin) rebuild_countdown = 1;
      return;
    case InputVariant::ModifiersOnly:
      if (!modifier_pin) return;
      break;
    case InputVariant::FirstInputOnly:
      if (declared_inputs.empty() || declared_inputs.front()->id != input_pin_id) return;
      break;
  }
  InputsChanged();
  notify_output_changed(output_->id);
  rebuild_countdown = 1;
}

void InstancingGenerator::UploadCount(uint32_t count, uint32_t produced) {
  // The resize goes first because it may recreate the set's buffers; params_buffer is read only
  // afterwards. A set without that buffer still keeps the values in params.
  instancing_resize_buffers(set_, count);
  set_->params = InstanceParams{static_cast<int32_t>(count), 3, 0, static_cast<int32_t>(produced)};
  if (GpuBuffer* block = set_->params_buffer) gpubufferUploadNow(block, 0, sizeof(InstanceParams), &set_->params);
}

bool InstancingGenerator::RebuildIfDue() {
  if (rebuild_countdown <= 0) return false;
  // A countdown of 3 lets two runs pass and rebuilds on the third; at 0 the check above returns,
  // so nothing happens until something sets it again.
  if (--rebuild_countdown != 0) return false;
  Rebuild();
  return true;
}

void InstancingGenerator::Rebuild() {
  const std::vector<ModifierLink> spawn =
      spawn_input_ ? modifier_links_of_input(CurrentRoot, *spawn_input_) : std::vector<ModifierLink>{};
  const std::vector<ModifierLink> modifiers =
      im_input_ ? modifier_links_of_input(CurrentRoot, *im_input_) : std::vector<ModifierLink>{};
  // A generator without one of the inputs passes an empty list for it, so the three blocks are
  // still rewritten and code of removed links does not linger.
  instancing_collect_modifier_code(spawn, modifiers, code);
  for (const std::unique_ptr<ShaderProgram>& program : programs_) {
    if (!program) continue;
    // The blocks must be in place before the reload below, which builds with the defines held by
    // the program. Only these three keys are replaced, so the entry's own define survives.
    program->defines[kInlineModifiersParamsBlock] = code.params;
    program->defines[kInlineModifiersPreSpawnBlock] = code.pre_spawn;
    program->defines[kInlineModifiersPostSpawnBlock] = code.post_spawn;
    ++program_reloads;
    shaderReloadProgram(program.get());  // a failed reload keeps the previous program
  }
}

void InstancingGenerator::RunProgram(uint32_t threads, const BufferBindingMap& bindings,
                                     const TextureBindingMap& textures) {
  RunProgram(0, threads, bindings, textures);
}

void InstancingGenerator::RunProgram(size_t entry, uint32_t threads, const BufferBindingMap& bindings,
                                     const TextureBindingMap& textures) {
  instancing_dispatch_modifier_program(set_, program(entry), threads, bindings, textures, code);
}

void InstancingGenerator::RunProgramIndirect(size_t entry, const GpuTransientRange& arguments,
                                             const BufferBindingMap& bindings, const TextureBindingMap& textures) {
  instancing_dispatch_modifier_program_indirect(set_, program(entry), arguments, bindings, textures, code);
}

void InstancingGenerator::ShowStatus() {
  // Each of these early returns leaves the previous text standing.
  if (!status || !set_ || !set_->params_readback) return;
  const GpuBufferAllocation* allocation = gpubufferGetAllocation(set_->params_readback->id);
  if (!allocation || !allocation->mapped) return;
  InstanceParams copied;
  std::memcpy(&copied, allocation->mapped, sizeof(copied));
  status->text = fmt::format("Instances:{0}", copied.instance_count);
}

void InstancingGenerator::ReportRunMessages() {
  if (code.error) ReportMessage(2, code.error_text);
  if (code.program_failed) ReportMessage(2, code.status_text);
}

void InstancingGenerator::RunListModifierPass(uint32_t count) {
  // Rebuilding first lets the dispatch use modifier links changed since the last run.
  RebuildIfDue();
  RunProgram(count, BufferBindingMap{}, TextureBindingMap{});
  ReportRunMessages();
}
