#include "components/modifiers/vertex_modifier_frame.h"

#include <fmt/format.h>

#include "components/framework/snippet_templates.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/api/gpu_buffer.h"
#include "engine/renderer/component_kit/component_items.h"
#include "engine/renderer/render_lists.h"

namespace {
const std::string kNoVertexText;
}  // namespace

void vertex_modifier_matrix_header(ModifierBlockWriter& writer, const Matrix& world, const Matrix& gizmo) {
  Matrix world_inverse, gizmo_inverse, relative, relative_inverse;
  matInverseAffine(world, world_inverse);
  matInverseAffine(gizmo, gizmo_inverse);
  matMul4x4(world, relative, gizmo_inverse);  // inverse(G) x W
  matInverseAffine(relative, relative_inverse);
  writer.Mat4(0, world_inverse);
  writer.Mat4(64, world);
  writer.Mat4(128, gizmo);
  writer.Mat4(192, gizmo_inverse);
  writer.Mat4(256, relative);
  writer.Mat4(320, relative_inverse);
}

VertexModifierComponent::VertexModifierComponent(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), node_(name, nullptr) {}

VertexModifierComponent::~VertexModifierComponent() { gpubufferRelease(buffer_); }

void VertexModifierComponent::Build() {
  {
    ScopedCvarBranch branch(&node_);
    RegisterVariables();
  }  // the cursor returns where it was (the tree root while loading)
  node_.owner = this;

  const std::string snippet_name = fmt::format("{0}/{1}", shape_.class_name, name);
  buffer_ = gpubufferCreate(snippet_name, shape_.block_size);
  if (buffer_ && shape_.skip_barrier) buffer_->no_barrier_before_inline_update = true;
  snippet_ = std::make_unique<ModifierSnippet>(PinTypeVertexModifier, snippet_name);
  snippet_->params_buffer = buffer_;
  output_ = AddOutputPin("vm", PinTypeVertexModifier);
  output_->value = static_cast<Resource*>(snippet_.get());
  if (shape_.texts_at_creation) {
    snippet_->params_buffer = nullptr;
    snippet_->callCode = CallTemplate();
    snippet_->paramsCode = ParamsTemplate();
  }
}

const std::string& VertexModifierComponent::CallTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  return pair ? pair->call : kNoVertexText;
}

const std::string& VertexModifierComponent::ParamsTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  return pair ? pair->params : kNoVertexText;
}

void VertexModifierComponent::RefreshSnippet() {
  snippet_->params_buffer = buffer_;
  // Same-length assignments reuse the strings' storage: nothing is allocated per call.
  snippet_->callCode = CallTemplate();
  snippet_->paramsCode = ParamsTemplate();
}

void VertexModifierComponent::ApplyVariables() { RefreshSnippet(); }

bool VertexModifierComponent::WriteBlock(uint8_t* bytes, const Matrix& world) {
  ModifierBlockWriter writer(bytes, shape_.block_size);
  if (shape_.matrix_header) vertex_modifier_matrix_header(writer, world, GizmoMatrix());
  WriteFields(writer);
  return writer.ok();
}

void VertexModifierComponent::Upload() {
  if (!buffer_ || !buffer_->cpu_data) return;
  gpubufferUploadNow(buffer_, 0, buffer_->size, buffer_->cpu_data.get());
  buffer_->dirty = false;
}

void VertexModifierComponent::UpdateParams(const Matrix& world, int32_t pass) {
  if (buffer_ && buffer_->cpu_data) WriteBlock(buffer_->cpu_data.get(), world);
  Upload();
  RefreshSnippet();
  const Cvar* radius = BoxRadius();
  const float unit_min[3] = {-1.0f, -1.0f, -1.0f};
  const float unit_max[3] = {1.0f, 1.0f, 1.0f};
  float box_min[3], box_max[3];
  for (int axis = 0; axis < 3; ++axis) {
    box_min[axis] = radius ? -radius->value[axis] : unit_min[axis];
    box_max[axis] = radius ? radius->value[axis] : unit_max[axis];
  }
  modifier_push_gizmo_item(this, pass, GizmoMatrix(), world, box_min, box_max, EditorItemValue());
}

void VertexModifierComponent::Process(FrameRenderLists* lists, Timestep) {
  if (shape_.process == ProcessShape::UploadAtOnce) {
    if (buffer_ && buffer_->cpu_data) WriteBlock(buffer_->cpu_data.get(), matIdentity());
    Upload();
    RefreshSnippet();
    return;
  }
  push_component_item(lists, this, GizmoMatrix(),
                      [this](Camera*, const Matrix& world, int32_t pass, Timestep) { UpdateParams(world, pass); });
  ProcessExtra(lists);
}
