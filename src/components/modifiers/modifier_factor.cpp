/*
 * Carries a factor from its variables to its published snippet and parameter buffer. Build
 * registers the variables and publishes the texts; Process then writes the block at once or pushes
 * a callback that goes through UpdateCameraPass, UpdatePass and UpdateParams to WriteBlock and the
 * upload. Members change single steps by overriding the virtual methods along that path.
 */
#include "components/modifiers/modifier_factor.h"

#include "components/framework/snippet_templates.h"
#include "engine/renderer/component_kit/component_items.h"

const char* const kModifierFunctionLabels[] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};
const char* const kInfluenceScopeLabels[] = {"Per Instance", "Global", nullptr};

namespace {
const std::string kNoText;
constexpr PublisherFamily kFactorFamily{PinTypeModifierFactor, "mf", PublisherNameOrder::ClassThenComponent};
}  // namespace

ModifierFactorComponent::ModifierFactorComponent(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), publisher_(name) {}

void ModifierFactorComponent::Build() {
  // Both lambdas call virtual methods, so this can't move into the base constructor, where the
  // member's overrides aren't reachable yet.
  publisher_.Build(*this, kFactorFamily, shape_.class_name, shape_.block_size,
                   [this] { RegisterVariables(); }, [this] { AddDeclaredInputs(); });
  // Published without buffer until the variables are applied.
  publisher_.Publish(CallTemplate(), ParamsTemplate(), PublishBuffer::Detached);
}

const std::string& ModifierFactorComponent::CallTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  // The result is a reference, so the fallback for a class name without a catalogue pair must be a
  // static string; a local one would dangle.
  return pair ? pair->call : kNoText;
}

const std::string& ModifierFactorComponent::ParamsTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  return pair ? pair->params : kNoText;
}

void ModifierFactorComponent::RefreshSnippet() { publisher_.Publish(CallTemplate(), ParamsTemplate()); }

void ModifierFactorComponent::ApplyVariables() { RefreshSnippet(); }

bool ModifierFactorComponent::WriteBlock(uint8_t* bytes) {
  ModifierBlockWriter writer(bytes, shape_.block_size);
  WriteFields(writer);
  return writer.ok();
}

void ModifierFactorComponent::UpdateParams() {
  uint8_t* bytes = publisher_.block();
  if (!bytes) return;
  WriteBlock(bytes);
  publisher_.Upload();
}

// The default ignores the item matrix and the pass: a member that doesn't override it, such as
// From Position, uploads a block built without them.
void ModifierFactorComponent::UpdatePass(const Matrix&, int32_t) { UpdateParams(); }

void ModifierFactorComponent::UpdateCameraPass(Camera*, const Matrix& item_world, int32_t pass) {
  UpdatePass(item_world, pass);
}

void ModifierFactorComponent::Process(FrameRenderLists* lists, Timestep) {
  const Matrix transform = ItemTransform();
  if (shape_.process == ProcessShape::UploadAtOnce) {
    UpdateParams();
    push_component_item(lists, this, transform, [](Camera*, const Matrix&, int32_t, Timestep) {});
  } else {
    // The callback keeps a raw pointer to this component, which must therefore outlive the pushed
    // item.
    push_component_item(lists, this, transform, [this](Camera* camera, const Matrix& world, int32_t pass, Timestep) {
      UpdateCameraPass(camera, world, pass);
    });
  }
  if (shape_.process_refreshes_snippet) RefreshSnippet();
}
