// The engine's own CPU cost of one driven frame on a headless device, GPU time apart
// (the frame boundary waits for the GPU outside the timed region):
// - EmptyFrame: RenderFrame over one project without components, the baseline: the
//   driver's fixed cost (command contexts, timing scopes, layer set-up, submission).
// - SceneFrame/100: the project frame alone (graph processing, stage list, the items'
//   command recording) inside an open command context, without the driver.
// - DrivenFrame/100: RenderFrame over one project of 100 components, everything above.
// Each component takes the previous one's output as input, pushes one render item
// and registers one stage; the item records a 4-byte buffer fill (command recording).
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_frame_driver
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_device.h"
#include "app/frame_driver.h"
#include "engine/api/command_context.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "engine/core/component_registry.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "engine/renderer/render_lists.h"
#include "engine/renderer/render_stage.h"
#include "engine/renderer/frame/scene_driver.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/log.h"
#include "system/vulkan/vulkan_device.h"

namespace {

GpuBuffer* g_target = nullptr;

class BenchComponent : public EngineComponent {
 public:
  BenchComponent(const std::string& name, int32_t slot)
      : EngineComponent(component_type_find("Null"), name), slot_(slot) {
    declared_inputs.push_back(new InputPin("in", {PinTypeValue}, false));
    out = AddOutputPin("out", PinTypeValue);
    RebuildPinLists();
  }
  CvarTreeNode* GetVariablesNode() override { return nullptr; }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}
  bool IsOnDemand() override { return false; }
  void Process(FrameRenderLists* lists, Timestep) override {
    RenderItem item;
    item.owner = this;
    item.callback = [this](Camera*, const Matrix&, int32_t, Timestep) {
      GFXAPI::CommandContext context;  // nested: records into the project's buffer
      context.BeginRender();
      context.FillBuffer(g_target->id, static_cast<uint64_t>(slot_) * 4, 4, static_cast<uint32_t>(slot_));
      context.EndRender();
    };
    lists->Push(item);
  }
  void RegisterRenderTasks(FrameRenderLists* lists, std::vector<RenderStageEntry>& stages) override {
    for (RenderItem& item : lists->items) {
      if (item.owner != this) continue;
      RenderStageEntry entry;
      render_stage_entry_init(entry);
      entry.view = entry.projection = matIdentity();
      entry.camera = nullptr;
      entry.item = &item;
      entry.pass = Renderer::Geometry;
      stages.push_back(entry);
    }
  }
  OutputPin* out;

 private:
  int32_t slot_;
};

struct Bench {
  ProjectContext* empty = nullptr;
  ProjectContext* full = nullptr;
  Bench() {
    log_set_verbose(false);
    cmdline_store({"bench", "-ui"});  // editor mode: no production end
    RenderSize.width = 64;
    RenderSize.height = 64;
    bench::open_device();
    g_target = gpubufferCreateGpuOnly("BenchTarget", 4096);
    empty = ProjectContext::Create("empty");
    full = ProjectContext::Create("full");
    BenchComponent* previous = nullptr;
    for (int i = 0; i < 100; ++i) {
      auto* component = new BenchComponent("c" + std::to_string(i), i);
      if (previous) component->declared_inputs[0]->connections.push_back(previous->out->id);
      full->root->AddComponent(component);
      previous = component;
    }
  }
  // Only this project is active (every project's row covers all frames).
  void Use(ProjectContext* project) {
    ProjectList = {project};
    ProjectContext::MakeCurrent(project);
  }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void end_frame(benchmark::State& state) {
  state.PauseTiming();
  vkDeviceWaitIdle(vulkanState().device->logical_device);
  GFXAPI::GetDeviceContext()->BeginFrame();
  state.ResumeTiming();
}

void driven(benchmark::State& state, ProjectContext* project) {
  bench().Use(project);
  float time = 1.0f;
  for (auto _ : state) {
    RenderFrame(time, false);
    time += 1.0f / 60.0f;
    end_frame(state);
  }
}

void EmptyFrame(benchmark::State& state) { driven(state, bench().empty); }

void DrivenFrame(benchmark::State& state) { driven(state, bench().full); }

void SceneFrame(benchmark::State& state) {
  bench().Use(bench().full);
  Timestep timestep;
  for (auto _ : state) {
    GFXAPI::CommandContext context;
    context.BeginRender();
    render_project_frame(timestep);
    context.EndRender();
    timestep.time += 1.0f / 60.0f;
    end_frame(state);
  }
}

BENCHMARK(EmptyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(SceneFrame)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(DrivenFrame)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
