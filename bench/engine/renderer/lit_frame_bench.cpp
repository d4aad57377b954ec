// The lit demo frame at 1920 x 1080: the tests' lit scene (a sphere on a floor, one
// point light) rendered through the project frame by a real scene player, with ambient
// occlusion and temporal anti-aliasing on, so every stage the player runs for it records
// (light list and material upload, G-buffer, occlusion, lighting, composite, resolve).
// - BM_LitFrame: one whole frame recorded, submitted and waited for (wall time).
// - BM_LitFrameRecording: the main thread's CPU time inside the frame call (command
//   recording and the submission calls), the GPU wait left out; the next frame begins
//   outside the timing.
// There is no baseline inside this file: the figure to read is the ratio to the same
// benchmark built from an older commit, run alternately with it by
// bench/engine/renderer/compare_commits.sh. On lavapipe the "GPU" is the CPU.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_lit_frame
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/timestep.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/materials/material.h"
#include "engine/renderer/materials/materials.h"
#include "engine/renderer/passes/composite/composite_pass.h"
#include "engine/renderer/frame/render_targets.h"
#include "support/lit_scene.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWarmUp = 3;

ProjectContext* current_project() { return CurrentProject; }

// The device, the deferred renderer and one layer at 1920 x 1080, a project holding the
// lit scene; made once for the run (the programs and pipelines of the first frames are
// warmed outside every timing).
struct LitFrame {
  LitFrame() {
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "lit_frame").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    bench::open_device();
    RenderSize = {kWidth, kHeight};
    bench::fill_renderer_hooks();
    deferredInit();
    materialsCreateLookupTextures();
    materialsBuildRoots();
    layer = deferredCreateLayerTargets();
    CurrentRenderTargets = layer;
    cvar_tree_reset_for_tests();
    project_contexts_reset_for_tests();
    ProjectContext::MakeCurrent(ProjectContext::Create("lit frame"));
    bench::set_timeline_project(current_project);
    scene = std::make_unique<testsupport::LitScene>();
    if (!scene->Ready()) {
      std::fprintf(stderr, "The lit scene's meshes or material could not be made\n");
      std::exit(1);
    }
    scene->occlusion_radius = 0.5f;
    const float ambient[4] = {0.6f, 0.6f, 0.65f, 1.0f};
    std::memcpy(scene->settings.ambient, ambient, sizeof(ambient));
    scene->settings.taa_new_frame_blend = 0.5f;
    for (int i = 0; i < kWarmUp; ++i) {
      Frame();
      bench::next_frame();
    }
  }

  // One project frame, the time moving on by a sixtieth of a second each call.
  void Frame() {
    scene->JitterIndex(frame % 8);
    scene->Frame(Timestep{1.0f + frame / 60.0f, 1.0f / 60.0f, false});
    ++frame;
  }

  RenderTargets* layer = nullptr;
  std::unique_ptr<testsupport::LitScene> scene;
  int frame = 0;
};

LitFrame& lit_frame() {
  static LitFrame f;
  return f;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_LitFrame(benchmark::State& state) {
  LitFrame& f = lit_frame();
  bench::measure_recorded(state, [&f] { f.Frame(); }, 1);
}
// A frame takes about a second on lavapipe: a few iterations, repetitions from the runner.
BENCHMARK(BM_LitFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LitFrameRecording(benchmark::State& state) {
  LitFrame& f = lit_frame();
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    f.Frame();
    state.SetIterationTime(thread_cpu_seconds() - start);
    bench::next_frame();
  }
}
BENCHMARK(BM_LitFrameRecording)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
