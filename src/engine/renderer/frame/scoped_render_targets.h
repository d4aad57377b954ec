#pragma once
// Makes a set of layer targets the renderer's current set (CurrentRenderTargets,
// render_targets.h) for a scope: the set current before, null included, is current again
// when the scope ends, on every way out. For code that looks at a project's targets
// outside its frame (the editor's views of them). Main thread only.
#include "engine/renderer/frame/render_targets.h"

class ScopedRenderTargets {
 public:
  explicit ScopedRenderTargets(RenderTargets* targets) : previous_(CurrentRenderTargets) {
    CurrentRenderTargets = targets;
  }
  ~ScopedRenderTargets() { CurrentRenderTargets = previous_; }
  ScopedRenderTargets(const ScopedRenderTargets&) = delete;
  ScopedRenderTargets& operator=(const ScopedRenderTargets&) = delete;

 private:
  RenderTargets* previous_;
};
