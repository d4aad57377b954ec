// The CPU-laid instancing generators, each beside its baseline in the same run:
// - BM_GridRebuild/N: the replicator's grid of N x N x N cells laid out again (a change
//   asked for it), rotation steps on all three axes so every cell's rotation is real
//   trigonometry. /100 makes 8 times the instances of /50 and should take at most 10
//   times as long. BM_GridMatMul/100 writes the same transforms with plain
//   matFromEulerDegrees and matMul4x4 products into a vector: the rebuild should stay
//   within 2 times that.
// - BM_UnchangedFrame: a frame of a replicator of 50 x 50 x 50 whose pattern did not
//   change (the three buffers uploaded whole and the modifier pass, no modifier linked),
//   beside BM_ThreeUploads: gpubufferUploadNow of the same three buffers. Target: within
//   1.2 times. BM_ListPass is the frame's modifier pass alone, the rest of the frame.
// - BM_PathRun/K: a path generator's run over 10,000 replicas (Time Step 0.1, so 1,000
//   seconds of animation) whose Position, Rotation and Scale tracks hold K keyframes
//   each, beside BM_EvaluateKeyframes/K: the 40,000 bare EvaluateKeyframes calls the run
//   makes (four per replica). Target: within 1.5 times.
// Run with lavapipe selected: source scripts/env.sh; build/bench/bench_replicator_path
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_device.h"
#include "bench_keyframe_hooks.h"
#include "components/instancing/instancing_path.h"
#include "components/instancing/replicator.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/core/component_group.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/instancing_buffers.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "timeline/keyframes.h"
#include "timeline/sequencer.h"

namespace {

constexpr int kPathReplicas = 10000;
constexpr float kPathStep = 0.1f;

void open_project() {
  static const bool once = [] {
    bench::open_device();
    bench::fill_keyframe_hook();
    log_set_verbose(false);
    dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
    const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "replicator").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    ProjectContext* project = ProjectContext::Create("bench-replicator");
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    return true;
  }();
  (void)once;
}

replicatorfx* grid(int n) {
  open_project();
  auto* r = new replicatorfx("Grid" + std::to_string(n));
  CurrentRoot->AddComponent(r);
  for (int axis = 0; axis < 3; ++axis) {
    r->replicas.value[axis] = static_cast<float>(n);
    r->position.value[axis] = 1.0f;
    r->rotation.value[axis] = 1.0f + static_cast<float>(axis);
  }
  r->VariableChanged(&r->replicas);
  r->Run();  // the set at its size, the program built
  return r;
}

void set_instances(benchmark::State& state, double instances) {
  state.counters["instances"] = instances;
  state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * instances));
}

void BM_GridRebuild(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  replicatorfx* r = grid(n);
  for (auto _ : state) {
    r->VariableChanged(&r->rotation);
    r->BuildPattern();
    benchmark::DoNotOptimize(r->set()->transforms->cpu_data.get());
  }
  set_instances(state, static_cast<double>(n) * n * n);
  state.counters["capacity"] = r->set()->capacity;
}

void BM_GridMatMul(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<InstanceTransform> out(static_cast<size_t>(n) * n * n);
  const float step[3] = {1.0f, 2.0f, 3.0f};
  const float last = static_cast<float>(n - 1);
  Matrix scale = matIdentity();
  for (auto _ : state) {
    size_t written = 0;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const float fi = static_cast<float>(i), fj = static_cast<float>(j), fk = static_cast<float>(k);
          Matrix t = matIdentity();
          t.at(0, 3) = fi - last * 0.5f;
          t.at(1, 3) = fj - last * 0.5f;
          t.at(2, 3) = fk - last * 0.5f;
          Matrix rot;
          matFromEulerDegrees(rot, step[0] * fi - last * step[0] * 0.5f, step[1] * fj - last * step[1] * 0.5f,
                              step[2] * fk - last * step[2] * 0.5f);
          Matrix m;
          matMul4x4(scale, m, rot);
          matMul4x4(m, m, t);
          std::memcpy(&out[written++], m.m, sizeof(InstanceTransform));
        }
    benchmark::DoNotOptimize(out.data());
  }
  set_instances(state, static_cast<double>(n) * n * n);
}

replicatorfx* unchanged() {
  static replicatorfx* made = grid(50);
  return made;
}

void BM_UnchangedFrame(benchmark::State& state) {
  replicatorfx* r = unchanged();
  bench::measure_recorded(state, [r] { r->Run(); });
  if (r->pattern_due || r->code.program_failed) state.SkipWithError("the replicator did not stay unchanged");
  bench::set_byte_rate(state, r->set()->transforms->size + r->set()->colors->size + r->set()->hash->size);
}

void BM_ThreeUploads(benchmark::State& state) {
  InstancingBuffers* set = unchanged()->set();
  bench::measure_recorded(state, [set] {
    for (GpuBuffer* buffer : {set->transforms, set->colors, set->hash})
      gpubufferUploadNow(buffer, 0, buffer->size, buffer->cpu_data.get());
  });
  bench::set_byte_rate(state, set->transforms->size + set->colors->size + set->hash->size);
}

void BM_ListPass(benchmark::State& state) {
  replicatorfx* r = unchanged();
  const uint32_t count = static_cast<uint32_t>(r->set()->params.instance_count);
  bench::measure_recorded(state, [r, count] { r->RunListModifierPass(count); });
  set_instances(state, count);
}

// A path of kPathReplicas replicas whose three tracks hold `keys` keyframes spread over
// the replicas' 1,000 seconds: a winding path, turning and growing along the way.
instancingpathfx* path(int keys) {
  open_project();
  static std::vector<std::pair<int, instancingpathfx*>> made;
  for (const auto& [k, p] : made)
    if (k == keys) return p;
  auto* p = new instancingpathfx("Path" + std::to_string(keys));
  CurrentRoot->AddComponent(p);
  p->replicas.value[0] = static_cast<float>(kPathReplicas);
  p->time_step.value[0] = kPathStep;
  const int last_frame = static_cast<int>(kPathReplicas * kPathStep * 100.0f);
  for (int key = 0; key < keys; ++key) {
    const int frame = key * last_frame / (keys - 1);
    const float f = static_cast<float>(key);
    const float position[4] = {10.0f * f, 5.0f * std::sin(f), 3.0f * std::cos(0.5f * f), 0.0f};
    const float rotation[4] = {0.0f, 15.0f * f, 30.0f * std::sin(f), 0.0f};
    const float scale[4] = {1.0f + 0.1f * f, 1.0f, 1.0f + 0.05f * f, 0.0f};
    Sequencer::SetKeyframe(p, &p->position, frame, position);
    Sequencer::SetKeyframe(p, &p->rotation, frame, rotation);
    Sequencer::SetKeyframe(p, &p->scale, frame, scale);
  }
  made.emplace_back(keys, p);
  return p;
}

void BM_PathRun(benchmark::State& state) {
  instancingpathfx* p = path(static_cast<int>(state.range(0)));
  bench::measure_recorded(state, [p] {
    FrameItemList.clear();
    p->Run(nullptr, matIdentity());
  });
  if (p->set()->params.instance_count != kPathReplicas || p->code.program_failed)
    state.SkipWithError("the path did not make its replicas");
  set_instances(state, kPathReplicas);
}

void BM_EvaluateKeyframes(benchmark::State& state) {
  instancingpathfx* p = path(static_cast<int>(state.range(0)));
  float out[4];
  for (auto _ : state) {
    for (int i = 0; i < kPathReplicas; ++i) {
      const float t = static_cast<float>(i) * kPathStep;
      EvaluateKeyframes(out, &p->position, t * 100.0f);
      EvaluateKeyframes(out, &p->rotation, t * 100.0f);
      EvaluateKeyframes(out, &p->scale, t * 100.0f);
      EvaluateKeyframes(out, &p->position, (t + 0.05f) * 100.0f);
      benchmark::DoNotOptimize(out);
    }
  }
  set_instances(state, kPathReplicas);
}

}  // namespace

BENCHMARK(BM_GridRebuild)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GridMatMul)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeUploads)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListPass)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EvaluateKeyframes)->Arg(2)->Arg(101)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PathRun)->Arg(2)->Arg(101)->Unit(benchmark::kMicrosecond)->UseRealTime();
