/*
 * Carries a vertex modifier from its variables to a published snippet and parameter buffer. Build
 * registers the variables; after that Process either writes and uploads the block at once or
 * queues a render item whose callback, UpdateParams, does so with that pass's world matrix. Both
 * routes share WriteBlock and re-read the variables, so edits need no dirty flag.
 */
#include "components/modifiers/vertex_modifier_frame.h"

#include "components/framework/snippet_templates.h"
#include "components/modifiers/modifier_pass.h"
#include "engine/renderer/component_kit/component_items.h"

namespace {
const std::string kNoVertexText;
constexpr PublisherFamily kVertexFamily{PinTypeVertexModifier, "vm", PublisherNameOrder::ClassThenComponent};
}  // namespace

void vertex_modifier_matrix_header(ModifierBlockWriter& writer, const Matrix& world, const Matrix& gizmo) {
  Matrix world_inverse, gizmo_inverse, relative, relative_inverse;
  matInverseAffine(world, world_inverse);
  matInverseAffine(gizmo, gizmo_inverse);
  // The result is the middle argument here. Relative takes mesh space to gizmo space: with W
  // moving by 5 along x and G by 2, the mesh origin lands at x = 3.
  matMul4x4(world, relative, gizmo_inverse);  // inverse(G) x W
  matInverseAffine(relative, relative_inverse);
  using namespace vertex_matrix_header;
  writer.Mat4(kWorldInverse, world_inverse);
  writer.Mat4(kWorld, world);
  writer.Mat4(kGizmo, gizmo);
  writer.Mat4(kGizmoInverse, gizmo_inverse);
  writer.Mat4(kRelative, relative);
  writer.Mat4(kRelativeInverse, relative_inverse);
}

VertexModifierComponent::VertexModifierComponent(int32_t type_index, const std::string& name, const Shape& shape)
    : EngineComponent(type_index, name), shape_(shape), publisher_(name) {}

// Kept out of the constructor because RegisterVariables is pure virtual there: the derived part
// must exist before the publisher calls it.
void VertexModifierComponent::Build() {
  publisher_.Build(*this, kVertexFamily, shape_.class_name, shape_.block_size, [this] { RegisterVariables(); });
  if (shape_.texts_at_creation) publisher_.Publish(CallTemplate(), ParamsTemplate(), PublishBuffer::Detached);
}

const std::string& VertexModifierComponent::CallTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  return pair ? pair->call : kNoVertexText;
}

const std::string& VertexModifierComponent::ParamsTemplate() const {
  const SnippetTemplate* pair = modifier_snippet_template(shape_.class_name);
  return pair ? pair->params : kNoVertexText;
}

void VertexModifierComponent::RefreshSnippet() { publisher_.Publish(CallTemplate(), ParamsTemplate()); }

void VertexModifierComponent::ApplyVariables() { RefreshSnippet(); }

bool VertexModifierComponent::WriteBlock(uint8_t* bytes, const Matrix& world) {
  ModifierBlockWriter writer(bytes, shape_.block_size);
  if (shape_.matrix_header) vertex_modifier_matrix_header(writer, world, GizmoMatrix());
  WriteFields(writer);
  return writer.ok();
}

void VertexModifierComponent::Upload() { publisher_.Upload(); }

void VertexModifierComponent::UpdateParams(const Matrix& world, int32_t pass) {
  if (uint8_t* bytes = publisher_.block()) WriteBlock(bytes, world);
  Upload();
  RefreshSnippet();
  const Cvar* radius = BoxRadius();
  const float unit_min[3] = {-1.0f, -1.0f, -1.0f};
  const float unit_max[3] = {1.0f, 1.0f, 1.0f};
  float box_min[3], box_max[3];
  // A radius of (2, 1, 3) gives a box from (-2, -1, -3) to (2, 1, 3).
  for (int axis = 0; axis < 3; ++axis) {
    box_min[axis] = radius ? -radius->value[axis] : unit_min[axis];
    box_max[axis] = radius ? radius->value[axis] : unit_max[axis];
  }
  modifier_push_gizmo_item(this, pass, GizmoMatrix(), world, box_min, box_max, EditorItemValue());
}

void VertexModifierComponent::Process(FrameRenderLists* lists, Timestep) {
  if (shape_.process == ProcessShape::UploadAtOnce) {
    if (uint8_t* bytes = publisher_.block()) WriteBlock(bytes, matIdentity());
    Upload();
    RefreshSnippet();
    return;
  }
  // The callback captures this, so the component must outlive the queued item. Every pass
  // overwrites the same block, which is why the upload happens inside the callback and not here.
  push_component_item(lists, this, GizmoMatrix(),
                      [this](Camera*, const Matrix& world, int32_t pass, Timestep) { UpdateParams(world, pass); });
  ProcessExtra(lists);
}
