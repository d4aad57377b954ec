#pragma once
// One compute step of a component, recorded the one way every component records it.
// - ComponentComputeStep opens a compute context on the program (a child of the current
//   context when there is one) and, when the step is named, the GPU timing scope
//   "{class}:{name}:{step}". A program that cannot begin (missing, failed, unbuilt)
//   leaves the step closed: every call then records nothing and no scope is opened.
// - Dispatch binds the maps it is given (buffers in the order given, then textures) and
//   dispatches. Barriers come from the binds: the access tracking orders each dispatch
//   after every earlier access of the resources it binds, in this step, an earlier step
//   or an earlier context. So no hand barrier goes between items or steps.
// - A dispatch that reads what the one before it wrote binds its maps again (Dispatch
//   with maps): the bind is what records the barrier, so a second dispatch over the
//   sets bound for the first is not ordered after it.
// - End (or the destructor) closes the scope, then ends the context.
// Main thread only, inside a render callback or task.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "engine/api/binding_map.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_timing.h"

struct ShaderProgram;

struct ComputeGroups {
  uint32_t x = 1;
  uint32_t y = 1;
  uint32_t z = 1;
};

class ComponentComputeStep {
 public:
  // step empty: no timing scope.
  ComponentComputeStep(ShaderProgram* program, std::string_view class_name, std::string_view name,
                       std::string_view step);
  ~ComponentComputeStep() { End(); }
  ComponentComputeStep(const ComponentComputeStep&) = delete;
  ComponentComputeStep& operator=(const ComponentComputeStep&) = delete;

  bool IsOpen() const { return ctx_.IsOpen(); }
  // For what the step records besides binds and dispatches (fills, copies, material textures).
  GFXAPI::CommandContext& Context() { return ctx_; }

  void Bind(const BufferBindingMap& buffers) { ctx_.BindBuffers(buffers); }
  void Bind(const TextureBindingMap& textures) { ctx_.BindTextures(textures); }
  void Dispatch(ComputeGroups groups) { ctx_.Dispatch(groups.x, groups.y, groups.z); }
  void Dispatch(const BufferBindingMap& buffers, ComputeGroups groups) {
    Bind(buffers);
    Dispatch(groups);
  }
  void Dispatch(std::initializer_list<const BufferBindingMap*> buffers, const TextureBindingMap* textures,
                ComputeGroups groups);
  // One dispatch per item: fill(i, bindings) fills the map for item i (handed over
  // empty), which is bound and dispatched with the groups after fill returns. CPU data
  // the map points at is copied by that bind: keep it outside the callback.
  template <typename Fill>
  void DispatchItems(uint32_t count, ComputeGroups groups, Fill&& fill) {
    if (!IsOpen()) return;
    BufferBindingMap bindings;
    for (uint32_t i = 0; i < count; ++i) {
      bindings.clear();
      fill(i, bindings);
      Dispatch(bindings, groups);
    }
  }

  void End();

 private:
  GFXAPI::CommandContext ctx_;
  GpuQueryScope scope_;
  bool ended_ = false;
};
