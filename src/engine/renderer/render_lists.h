#pragma once
// The frame's lists of what components register while they are processed: scene items
// (drawn by render callbacks for one or more passes) and GPU tasks (run once per frame).
// - One FrameRenderLists per project render; everything in it lives for that render.
// - A dependency record {owner, pass} asks for the entry to be ordered after the stage
//   of that owner's item in that pass (see build_render_stage_list).
// - Render stages point into these vectors: nothing may be appended once the stage list
//   of the frame has been built.
// Main thread only.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/timestep.h"

class EngineComponent;
struct Camera;

struct RenderDependency {
  EngineComponent* owner = nullptr;
  int32_t pass = 0;  // a Renderer::Pass
};

// What the scene driver does with an item's main pass; the numbers are the ones the
// frame has always compared.
enum class RenderItemKind : int32_t {
  Unset = 0,     // filled by hand and never given a kind: drawn as an ordinary item
  Ordinary = 1,  // main pass into the layer's "deferred_deep" framebuffer
  Blended = 2,   // main pass into the shared "deferred_particles" framebuffer
};

struct RenderItem {
  // (camera, the item's transform, pass, frame time)
  std::function<void(Camera*, const Matrix&, int32_t, Timestep)> callback;
  EngineComponent* owner = nullptr;
  Matrix transform = matIdentity();
  RenderItemKind kind = RenderItemKind::Unset;
  std::vector<RenderDependency> dependencies;
};

struct RenderTask {
  // (camera, frame time)
  std::function<void(Camera*, Timestep)> callback;
  EngineComponent* owner = nullptr;
  std::vector<RenderDependency> dependencies;
};

struct FrameRenderLists {
  void Push(const RenderItem& item) { items.push_back(item); }

  std::vector<RenderItem> items;
  std::vector<RenderTask> tasks;
  std::vector<RenderItem> extra_items;  // appended to items when the stage list is built
};
