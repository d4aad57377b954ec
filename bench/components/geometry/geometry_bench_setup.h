#pragma once
// What every geometry benchmark runs on, made once per program: the device, the asset
// tree of this checkout, a shader cache of the build's own, the GPU-only memory
// allocator, the renderer hooks, the geometry component types, and a current project
// named `project`. The including target defines SOLVANE_SOURCE_DIR and
// SOLVANE_BINARY_DIR. next_object_ids tells the benchmarks whether timed frames made a
// buffer or a program.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "components/geometry/geometry_components.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/api/shader/shader_program.h"
#include "engine/core/project_context.h"
#include "engine/renderer/buffers/gpu_memory_allocator.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace bench {

inline void open_geometry_components(const std::string& project) {
  open_device();
  dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
  const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "geometry").string();
  cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
  shaderCacheFolderReset();
  GPUOnlyMemoryAllocator::Install();
  fill_renderer_hooks();
  geometry_components_init();
  ProjectContext::MakeCurrent(ProjectContext::Create(project));
}

// Ids of a buffer and a program made now: the next values of the two counters.
inline std::pair<int32_t, int32_t> next_object_ids() {
  GpuBuffer* probe = gpubufferCreateStaging("BenchIdProbe", 16);
  const int32_t buffer = probe ? probe->id : 0;
  gpubufferRelease(probe);
  ShaderProgram program;
  return {buffer, program.id};
}

}  // namespace bench
