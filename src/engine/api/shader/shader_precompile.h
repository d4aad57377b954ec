#pragma once
// Compiling a known list of file stages ahead of their builds, on the task scheduler's
// worker threads, so that the builds that follow on the main thread find every stage in
// the disk cache and compile nothing. Start-up uses it for the renderer's own programs.
// - Leaves no trace: nothing is logged, printed or handed to the event log, no file is
//   recorded as used. A stage that cannot be read or compiled is skipped and left to
//   its build, which then reports it exactly as it would have without this step.
// - Writes the files the build itself would write (the same compilation, under the
//   name the build gives the stage), so the build reads the same SPIR-V and reflection
//   it would have compiled; the folder's content does not depend on the thread count.
// - A stage already in the in-memory stage cache or the disk cache, and a repeat
//   within the list, is not compiled again.
// - Call on the main thread; it reads the stage files there, compiles on the workers
//   and returns when every compilation has ended.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/shader/shader_types.h"

// One stage as shaderBuildFromFile builds it.
struct ShaderStageRequest {
  std::string path;
  int32_t type = SHADER_STAGE_VERTEX;
  ShaderDefines defines;
};

// The stages shaderBuildProgram builds for these files: the vertex stage always, the
// others when their paths are not empty (the tessellation pair only with both paths).
void shaderAppendProgramRequests(std::vector<ShaderStageRequest>& requests, const std::string& vertex_path,
                                 const std::string& fragment_path, const std::string& tess_control_path,
                                 const std::string& tess_evaluation_path, const std::string& geometry_path,
                                 const ShaderDefines& defines);
// The stage shaderBuildCompute builds.
void shaderAppendComputeRequest(std::vector<ShaderStageRequest>& requests, const std::string& compute_path,
                                const ShaderDefines& defines);

struct ShaderPrecompileResult {
  int32_t stages = 0;    // distinct stage texts among the requests that could be read
  int32_t compiled = 0;  // of those, compiled now and written to the disk cache
  int32_t skipped = 0;   // of those, left to their builds (compilation or cache write failed)
  int32_t threads = 0;   // threads that compiled (the calling one among them)
};

// threads: how many may compile at once, the calling thread included; lowered to what
// the task scheduler allows (system/task_threads.h).
ShaderPrecompileResult shaderPrecompile(const std::vector<ShaderStageRequest>& requests, int threads);
