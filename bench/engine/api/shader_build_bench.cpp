// Building the utility shaders with a few define variants: cold (empty disk and
// memory caches: every stage compiles twice through shaderc and is reflected) as
// the baseline, against warm (disk cache filled, memory cache empty, as at the
// start of a second run). A warm build must not call shaderc at all.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_compiler.h"
#include "engine/api/shader/shader_preprocessor.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

namespace fs = std::filesystem;

struct StageSource {
  const char* path;
  int32_t type;
  ShaderDefines defines;
};

const std::vector<StageSource>& stage_set() {
  static const std::vector<StageSource> set = {
      {"shaders/util/fullscreen.vsh", SHADER_STAGE_VERTEX, {}},
      {"shaders/util/blit.fsh", SHADER_STAGE_FRAGMENT, {}},
      {"shaders/util/blit.fsh", SHADER_STAGE_FRAGMENT, {{"BLIT_TO_SRGB", "1"}}},
      {"shaders/util/blit.fsh", SHADER_STAGE_FRAGMENT, {{"INLINE_BLIT_BLOCK", "c.rgb = vec3(luminance(c.rgb));\n"}}},
      {"shaders/util/luminance.comp", SHADER_STAGE_COMPUTE, {{"GROUP_SIZE", "8"}}},
      {"shaders/util/luminance.comp", SHADER_STAGE_COMPUTE, {{"GROUP_SIZE", "16"}}},
  };
  return set;
}

const fs::path& cache_root() {
  static const fs::path root = fs::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "shader_build";
  return root;
}

void setup_paths() {
  dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
  cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache_root().string()});
  shaderCacheFolderReset();
}

// Builds every stage of the set as a file stage is built; false if any failed.
bool build_set() {
  bool ok = true;
  for (const StageSource& s : stage_set()) {
    std::vector<std::string> included, notes;
    PreprocessResult pre = shaderLoadPreprocessInclude(s.path, s.defines, included, notes);
    ShaderStagePtr stage = compile_shader(s.path, s.path, pre.ok ? pre.text : std::string(), s.type,
                                          included, notes, s.defines);
    ok = ok && stage && stage->failed == 0;
  }
  return ok;
}

void BM_ShaderBuildCold(benchmark::State& state) {
  setup_paths();
  uint64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache_root());
    shaderStageCache() = ShaderStageCache{};
    uint64_t before = shaderCompilerInvocationCount();
    state.ResumeTiming();
    if (!build_set()) state.SkipWithError("a shader failed to build");
    calls += shaderCompilerInvocationCount() - before;
  }
  state.counters["stages"] = static_cast<double>(stage_set().size());
  state.counters["shaderc_calls/iter"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

void BM_ShaderBuildWarm(benchmark::State& state) {
  setup_paths();
  fs::remove_all(cache_root());
  shaderStageCache() = ShaderStageCache{};
  if (!build_set()) state.SkipWithError("a shader failed to build");
  uint64_t before_all = shaderCompilerInvocationCount();
  for (auto _ : state) {
    state.PauseTiming();
    shaderStageCache() = ShaderStageCache{};
    state.ResumeTiming();
    if (!build_set()) state.SkipWithError("a shader failed to build");
  }
  uint64_t calls = shaderCompilerInvocationCount() - before_all;
  if (calls != 0) state.SkipWithError("a warm build called shaderc");
  state.counters["stages"] = static_cast<double>(stage_set().size());
  state.counters["shaderc_calls/iter"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ShaderBuildCold)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ShaderBuildWarm)->Unit(benchmark::kMillisecond);

}  // namespace
