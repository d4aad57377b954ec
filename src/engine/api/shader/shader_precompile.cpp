/*
 * Works in two phases. On the calling thread, the gathered requests are preprocessed and assembled
 * into complete stage texts, and each text's cache key decides whether it becomes a job. The jobs
 * left over are then compiled in a task arena, where the workers only read the job list and share
 * one atomic success count.
 */
#include "engine/api/shader/shader_precompile.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <utility>

#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_compiler.h"
#include "engine/api/shader/shader_preprocessor.h"
#include "system/task_threads.h"

namespace {

// A stage text to compile; made on the main thread, read by one worker.
struct Job {
  std::string name;
  std::string text;
  int32_t type = 0;
};

}  // namespace

// Appends without clearing, so one list can gather several programs; a stage they share is dropped
// later by its key in shaderPrecompile.
void shaderAppendProgramRequests(std::vector<ShaderStageRequest>& requests, const std::string& vertex_path,
                                 const std::string& fragment_path, const std::string& tess_control_path,
                                 const std::string& tess_evaluation_path, const std::string& geometry_path,
                                 const ShaderDefines& defines) {
  requests.push_back({vertex_path, SHADER_STAGE_VERTEX, defines});
  if (!fragment_path.empty()) requests.push_back({fragment_path, SHADER_STAGE_FRAGMENT, defines});
  if (!tess_control_path.empty() && !tess_evaluation_path.empty()) {
    requests.push_back({tess_control_path, SHADER_STAGE_TESS_CONTROL, defines});
    requests.push_back({tess_evaluation_path, SHADER_STAGE_TESS_EVALUATION, defines});
  }
  if (!geometry_path.empty()) requests.push_back({geometry_path, SHADER_STAGE_GEOMETRY, defines});
}

void shaderAppendComputeRequest(std::vector<ShaderStageRequest>& requests, const std::string& compute_path,
                                const ShaderDefines& defines) {
  requests.push_back({compute_path, SHADER_STAGE_COMPUTE, defines});
}

ShaderPrecompileResult shaderPrecompile(const std::vector<ShaderStageRequest>& requests, int threads) {
  ShaderPrecompileResult result;
  const ShaderStageCache& memory = shaderStageCache();
  std::set<std::string> keys;
  std::vector<Job> jobs;
  for (const ShaderStageRequest& request : requests) {
    // Fresh for each request: the preprocessor leaves out an #include whose file is already
    // listed, so lists carried over would cut text from later stages.
    std::vector<std::string> included, notes;
    PreprocessResult pre = shaderLoadPreprocessIncludeQuietly(request.path, request.defines, included, notes);
    if (!pre.ok || pre.text.empty()) continue;  // the build reports it
    std::string text = shaderAssembleText(pre.text, request.defines, request.path);
    std::string key = spirvCacheKey(text, request.type);
    if (!keys.insert(key).second) continue;
    // Counted before the cache checks: 10 readable requests with 2 repeats and 5 cached stages
    // give stages 8 but only 3 jobs.
    ++result.stages;
    // This cache is keyed by the preprocessed text, the disk cache by the assembled one.
    if (memory.stages.count(ShaderStageCacheKey{pre.text, request.defines, request.type})) continue;
    if (spirvCacheEntryPresent(key)) continue;
    jobs.push_back({request.path, std::move(text), request.type});
  }
  // No more threads than jobs are asked for: 8 threads for 3 jobs asks for 3.
  result.threads = jobs.empty() ? 0 : task_threads_allowed(std::min(threads, static_cast<int>(jobs.size())));
  if (jobs.empty()) return result;

  // The folders exist before the workers write into them.
  const std::string folder = shaderCacheFolder();
  // With an error code, a failure here does not throw; stages that then cannot be written count as
  // skipped.
  std::error_code ignored;
  std::filesystem::create_directories(folder + "/" + kShaderCacheFolderName, ignored);
  std::filesystem::create_directories(folder + "/" + kShaderGlslFolderName, ignored);

  std::atomic<int32_t> compiled{0};
  // One slot is the calling thread's: it compiles too while it waits.
  tbb::task_arena arena(result.threads, 1);
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, jobs.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
      for (size_t i = range.begin(); i != range.end(); ++i)
        if (spirvCompileAhead(jobs[i].name, jobs[i].text, jobs[i].type)) ++compiled;
    });
  });
  // Final by now, since execute returns only after the loop has ended.
  result.compiled = compiled.load();
  result.skipped = static_cast<int32_t>(jobs.size()) - result.compiled;
  return result;
}
