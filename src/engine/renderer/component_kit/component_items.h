#pragma once
// The scene items components push while they are processed, made one way.
// - push_component_item: an item whose callback the scene driver runs for every pass
//   the item takes part in; the callback picks what it does by the pass.
// - push_pass_item: an item that does its work in one pass only (the generators and
//   operators that write buffers in the Geometry pass, before the renderers that draw
//   them); the other passes see an item that does nothing.
// - A null list pushes nothing. Items live for the frame, like everything in the list.
// Main thread only.
#include <functional>

#include "engine/core/math.h"
#include "engine/core/timestep.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"

class EngineComponent;
struct Camera;

using RenderItemCallback = std::function<void(Camera*, const Matrix&, int32_t, Timestep)>;
using PassItemCallback = std::function<void(Camera*, const Matrix&, Timestep)>;

void push_component_item(FrameRenderLists* lists, EngineComponent* owner, const Matrix& transform,
                         RenderItemCallback callback, RenderItemKind kind = RenderItemKind::Ordinary);

void push_pass_item(FrameRenderLists* lists, EngineComponent* owner, const Matrix& transform, Renderer::Pass pass,
                    PassItemCallback run);
