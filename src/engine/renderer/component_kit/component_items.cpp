/*
 * Wraps callbacks as items in the frame's render list; push_pass_item puts a pass check around its
 * callback and leaves the rest to push_component_item.
 */
#include "engine/renderer/component_kit/component_items.h"

#include <utility>

void push_component_item(FrameRenderLists* lists, EngineComponent* owner, const Matrix& transform,
                         RenderItemCallback callback, RenderItemKind kind) {
  if (!lists) return;
  RenderItem item;
  item.owner = owner;
  item.transform = transform;
  item.kind = kind;
  item.callback = std::move(callback);
  lists->Push(item);
}

void push_pass_item(FrameRenderLists* lists, EngineComponent* owner, const Matrix& transform, Renderer::Pass pass,
                    PassItemCallback run) {
  // The closure takes over run and copies pass, because it is called after this function has
  // returned.
  push_component_item(
      lists, owner, transform,
      [pass, run = std::move(run)](Camera* camera, const Matrix& world, int32_t item_pass, Timestep step) {
        if (item_pass == pass) run(camera, world, step);
      });
}
