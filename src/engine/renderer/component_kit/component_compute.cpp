/*
 * Records one compute step: the constructor opens the context and, for a named step, the timing
 * scope, and End closes both once, even when the destructor calls it again.
 */
#include "engine/renderer/component_kit/component_compute.h"

#include <fmt/format.h>

ComponentComputeStep::ComponentComputeStep(ShaderProgram* program, std::string_view class_name, std::string_view name,
                                           std::string_view step) {
  if (!ctx_.BeginRenderCompute(program)) return;
  if (!step.empty()) scope_.Begin(&ctx_, fmt::format("{0}:{1}:{2}", class_name, name, step));
}

void ComponentComputeStep::Dispatch(std::initializer_list<const BufferBindingMap*> buffers,
                                    const TextureBindingMap* textures, ComputeGroups groups) {
  for (const BufferBindingMap* map : buffers)
    if (map) Bind(*map);
  if (textures) Bind(*textures);
  Dispatch(groups);
}

void ComponentComputeStep::End() {
  if (ended_) return;
  ended_ = true;
  // The scope was begun on ctx_, so it closes before that context ends.
  scope_.End();
  // A step that never began still ends its context: End only empties its counts then.
  ctx_.EndRender();
}
