#include "components/instancing/instance_modifier.h"

#include <fmt/format.h>

#include "components/framework/snippet_templates.h"
#include "engine/api/gpu_buffer.h"
#include "engine/core/gradient.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

namespace {
const std::string kNoInstanceModifierText;
}  // namespace

float instance_modifier_radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

int32_t instance_modifier_gradient_row(const Cvar& gradient_variable) {
  if (gradient_variable.text.empty()) return -1;
  auto* gradient = static_cast<GradientResource*>(get_by_name_type(gradient_variable.text, PinTypeGradient));
  if (!gradient || !gradient->gradient) return -1;
  return gradient->gradient->texture_row < 0 ? -1 : gradient->gradient->texture_row;
}

InstanceModifierComponent::InstanceModifierComponent(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), node_(name, nullptr) {}

InstanceModifierComponent::~InstanceModifierComponent() { gpubufferRelease(buffer_); }

void InstanceModifierComponent::Build() {
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
  }  // the cursor returns where it was (the tree root while loading)
  node_.owner = this;

  // The catalogue is made once and never changes: its entry is looked up once.
  pair_ = modifier_snippet_template(shape_.class_name);
  // Component name first, unlike the other modifier families: kept as projects name it.
  const std::string snippet_name = fmt::format("{0}/{1}", name, shape_.class_name);
  buffer_ = gpubufferCreate(snippet_name, shape_.block_size);
  snippet_ = std::make_unique<ModifierSnippet>(PinTypeInstanceModifier, snippet_name);
  snippet_->params_buffer = buffer_;
  output_ = AddOutputPin("im", PinTypeInstanceModifier);
  output_->value = static_cast<Resource*>(snippet_.get());
  // Published without its buffer until the variables are applied or a frame processed.
  snippet_->params_buffer = nullptr;
  snippet_->callCode = CallTemplate();
  snippet_->paramsCode = ParamsTemplate();
}

const std::string& InstanceModifierComponent::CallTemplate() const {
  return pair_ ? pair_->call : kNoInstanceModifierText;
}

const std::string& InstanceModifierComponent::ParamsTemplate() const {
  return pair_ ? pair_->params : kNoInstanceModifierText;
}

const uint8_t* InstanceModifierComponent::block() const { return buffer_ ? buffer_->cpu_data.get() : nullptr; }

void InstanceModifierComponent::RefreshSnippet() {
  snippet_->params_buffer = buffer_;
  // Same-length assignments reuse the strings' storage: nothing is allocated per frame.
  snippet_->callCode = CallTemplate();
  snippet_->paramsCode = ParamsTemplate();
}

void InstanceModifierComponent::ApplyVariables() { RefreshSnippet(); }

bool InstanceModifierComponent::WriteBlock(uint8_t* bytes) {
  ModifierBlockWriter writer(bytes, shape_.block_size);
  WriteFields(writer);
  return writer.ok();
}

void InstanceModifierComponent::UpdateParams() {
  if (!buffer_ || !buffer_->cpu_data) return;
  WriteBlock(buffer_->cpu_data.get());
  gpubufferUploadNow(buffer_, 0, buffer_->size, buffer_->cpu_data.get());
  buffer_->dirty = false;
}

void InstanceModifierComponent::Process(FrameRenderLists* lists, Timestep) {
  if (shape_.upload_in_process) UpdateParams();
  push_component_item(lists, this, ItemMatrix(),
                      [this](Camera*, const Matrix& world, int32_t pass, Timestep) { ItemCallback(world, pass); });
  RefreshSnippet();
}
