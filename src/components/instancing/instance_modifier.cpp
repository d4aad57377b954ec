/*
 * Publishes an instance modifier's snippet templates and keeps its parameter block filled. The
 * constructor only stores the shape, so Build has to run before the templates or the block are
 * available. After that, Process may upload the block, queues a draw item and publishes the
 * snippet again.
 */
#include "components/instancing/instance_modifier.h"

#include "components/framework/snippet_templates.h"
#include "engine/core/gradient.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/component_kit/component_items.h"

namespace {
// The template getters return references, so their fallback needs static lifetime; a local string
// would dangle.
const std::string kNoInstanceModifierText;
// Component name first, unlike the other modifier families: kept as projects name it.
constexpr PublisherFamily kInstanceModifierFamily{PinTypeInstanceModifier, "im",
                                                  PublisherNameOrder::ComponentThenClass};
}  // namespace

// 90 degrees gives about 1.5708.
float instance_modifier_radians(float degrees) { return degrees * 3.1415927f / 180.0f; }

// One answer, -1, covers an empty name, an unknown gradient, a resource without a gradient and a
// negative row, so callers test a single value.
int32_t instance_modifier_gradient_row(const Cvar& gradient_variable) {
  if (gradient_variable.text.empty()) return -1;
  auto* gradient = static_cast<GradientResource*>(get_by_name_type(gradient_variable.text, PinTypeGradient));
  if (!gradient || !gradient->gradient) return -1;
  return gradient->gradient->texture_row < 0 ? -1 : gradient->gradient->texture_row;
}

InstanceModifierComponent::InstanceModifierComponent(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), publisher_(name) {}

void InstanceModifierComponent::Build() {
  // The catalogue is made once and never changes: its entry is looked up once.
  pair_ = modifier_snippet_template(shape_.class_name);
  publisher_.Build(*this, kInstanceModifierFamily, shape_.class_name, shape_.block_size,
                   [this] { RegisterVariables(); });
  // Published without its buffer until the variables are applied or a frame processed.
  publisher_.Publish(CallTemplate(), ParamsTemplate(), PublishBuffer::Detached);
}

const std::string& InstanceModifierComponent::CallTemplate() const {
  return pair_ ? pair_->call : kNoInstanceModifierText;
}

const std::string& InstanceModifierComponent::ParamsTemplate() const {
  return pair_ ? pair_->params : kNoInstanceModifierText;
}

void InstanceModifierComponent::RefreshSnippet() { publisher_.Publish(CallTemplate(), ParamsTemplate()); }

void InstanceModifierComponent::ApplyVariables() { RefreshSnippet(); }

bool InstanceModifierComponent::WriteBlock(uint8_t* bytes) {
  // The writer gets the same block size the publisher was built with, so a field added to
  // WriteFields needs a matching change in the shape.
  ModifierBlockWriter writer(bytes, shape_.block_size);
  WriteFields(writer);
  return writer.ok();
}

void InstanceModifierComponent::UpdateParams() {
  uint8_t* bytes = publisher_.block();
  // Without a block there is nothing to fill, and the upload is skipped too.
  if (!bytes) return;
  WriteBlock(bytes);
  publisher_.Upload();
}

void InstanceModifierComponent::Process(FrameRenderLists* lists, Timestep) {
  // When the flag is off, this frame step uploads no parameters, and UpdateParams has to be called
  // from elsewhere for changes to arrive.
  if (shape_.upload_in_process) UpdateParams();
  // The matrix is taken now, but the callback runs later through a bare this, so the component
  // must outlive the queued item.
  push_component_item(lists, this, ItemMatrix(),
                      [this](Camera*, const Matrix& world, int32_t pass, Timestep) { ItemCallback(world, pass); });
  RefreshSnippet();
}
