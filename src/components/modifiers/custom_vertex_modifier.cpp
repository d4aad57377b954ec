/*
 * Carries three user vectors and a user-typed piece of shader text to the consumers of this
 * modifier. Each Process writes the vectors into the block before uploading it. An edit of the
 * text only arms a countdown, which ends in one refresh of the published text and one change
 * notice.
 */
#include "components/modifiers/custom_vertex_modifier.h"

#include "engine/api/gpu_buffer.h"
#include "engine/core/component_registry.h"

namespace {
constexpr VertexModifierComponent::Shape kCustomShape{
    "vertexmodifiercustomfx", custom_block::kSize, VertexModifierComponent::ProcessShape::UploadAtOnce, false, false};
const float kOrigin3[3] = {0.0f, 0.0f, 0.0f};
}  // namespace

EngineComponent* vertexmodifiercustomfx::Create(const std::string& name) {
  return publisher_create<vertexmodifiercustomfx>(name);
}
vertexmodifiercustomfx::vertexmodifiercustomfx(const std::string& name)
    : VertexModifierComponent(kTypeIndex, name, kCustomShape) {}

void vertexmodifiercustomfx::RegisterVariables() {
  CvarTreeRegisterVec3(&param0, "Param 0", kOrigin3);
  CvarTreeRegisterVec3(&param1, "Param 1", kOrigin3);
  CvarTreeRegisterVec3(&param2, "Param 2", kOrigin3);
  CvarTreeRegisterText(&program, "program", "\n\n");
  for (Cvar* keyed : {&param0, &param1, &param2}) mark_keyframable(*keyed);
}

void vertexmodifiercustomfx::WriteFields(ModifierBlockWriter& writer) {
  using namespace custom_block;
  // The pads after each vector stay 0 from the block's creation.
  writer.Vec3(kParam0, param0);
  writer.Vec3(kParam1, param1);
  writer.Vec3(kParam2, param2);
}

void vertexmodifiercustomfx::VariableChanged(Cvar* variable) {
  if (variable == &program) rebuild_countdown_ = kRebuildDelay;
}

void vertexmodifiercustomfx::Process(FrameRenderLists*, Timestep) {
  // WriteBlock needs the CPU copy, so without a buffer or copy the write is skipped while the
  // countdown below still runs. WriteFields uses no matrix, hence the identity.
  if (GpuBuffer* buffer = params_buffer(); buffer && buffer->cpu_data) WriteBlock(buffer->cpu_data.get(), matIdentity());
  Upload();
  if (rebuild_countdown_ <= 0) return;
  // An edit sets 50, so the 50th Process after it takes 1 to 0 and goes on; another edit before
  // then starts again from 50.
  if (--rebuild_countdown_ > 0) return;
  // The refresh comes before the notice so that consumers told to rebuild find the new text.
  RefreshSnippet();
  if (output()) notify_output_changed(output()->id);
}

void custom_vertex_modifier_init() {
  ComponentTypeRegistry[vertexmodifiercustomfx::kTypeIndex].factory = vertexmodifiercustomfx::Create;
}
