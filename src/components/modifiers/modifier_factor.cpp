#include "components/modifiers/modifier_factor.h"

#include <fmt/format.h>

#include <utility>

#include "components/framework/snippet_templates.h"
#include "engine/api/gpu_buffer.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

const char* const kModifierFunctionLabels[] = {"Keep", "Override", "Add", "Subtract", "Multiply", nullptr};
const char* const kInfluenceScopeLabels[] = {"Per Instance", "Global", nullptr};

namespace {
const std::string kNoText;
}  // namespace

ModifierFactorComponent::ModifierFactorComponent(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), node_(name, nullptr) {}

ModifierFactorComponent::~ModifierFactorComponent() { gpubufferRelease(buffer_); }

void ModifierFactorComponent::Build() {
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
  }  // the cursor returns where it was (the tree root while loading)
  node_.owner = this;

  const std::string snippet_name = fmt::format("{0}/{1}", shape_.class_name, name);
  if (shape_.block_size > 0) {
    buffer_ = gpubufferCreate(snippet_name, shape_.block_size);
    if (buffer_ && shape_.skip_barrier) buffer_->no_barrier_before_inline_update = true;
  }
  snippet_ = std::make_unique<ModifierSnippet>(PinTypeModifierFactor, snippet_name);
  snippet_->params_buffer = buffer_;
  AddDeclaredInputs();
  output_ = AddOutputPin("mf", PinTypeModifierFactor);
  output_->value = static_cast<Resource*>(snippet_.get());
  // Published without buffer until the variables are applied.
  snippet_->params_buffer = nullptr;
  snippet_->callCode = CallTemplate();
  snippet_->paramsCode = ParamsTemplate();
}

const std::string& ModifierFactorComponent::CallTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  return pair ? pair->call : kNoText;
}

const std::string& ModifierFactorComponent::ParamsTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  return pair ? pair->params : kNoText;
}

void ModifierFactorComponent::RefreshSnippet() {
  snippet_->params_buffer = buffer_;
  // Same-length assignments reuse the strings' storage: nothing is allocated per frame.
  snippet_->callCode = CallTemplate();
  snippet_->paramsCode = ParamsTemplate();
}

void ModifierFactorComponent::ApplyVariables() { RefreshSnippet(); }

bool ModifierFactorComponent::WriteBlock(uint8_t* bytes) {
  ModifierBlockWriter writer(bytes, shape_.block_size);
  WriteFields(writer);
  return writer.ok();
}

void ModifierFactorComponent::UpdateParams() {
  if (!buffer_ || !buffer_->cpu_data) return;
  WriteBlock(buffer_->cpu_data.get());
  gpubufferUploadNow(buffer_, 0, buffer_->size, buffer_->cpu_data.get());
  buffer_->dirty = false;
}

void ModifierFactorComponent::UpdatePass(const Matrix&, int32_t) { UpdateParams(); }

void ModifierFactorComponent::UpdateCameraPass(Camera*, const Matrix& item_world, int32_t pass) {
  UpdatePass(item_world, pass);
}

void ModifierFactorComponent::Process(FrameRenderLists* lists, Timestep) {
  RenderItemCallback callback = [](Camera*, const Matrix&, int32_t, Timestep) {};
  if (shape_.process == ProcessShape::UploadAtOnce) {
    UpdateParams();
  } else {
    callback = [this](Camera* camera, const Matrix& world, int32_t pass, Timestep) {
      UpdateCameraPass(camera, world, pass);
    };
  }
  push_component_item(lists, this, ItemTransform(), std::move(callback));
  if (shape_.process_refreshes_snippet) RefreshSnippet();
}
