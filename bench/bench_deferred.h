#pragma once
// What the deferred-renderer benchmarks share: a quiet log, the repository's assets,
// a shader cache of their own under the build tree, the headless device and one layer's
// render targets at the benchmark size, made current. Ends the run with a hint when
// there is no device. Main thread only.
#include <filesystem>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "engine/api/shader/shader_cache.h"
#include "engine/renderer/frame/deferred.h"
#include "engine/renderer/frame/render_targets.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"

namespace bench {

inline RenderTargets* open_deferred_layer(const char* cache_name, int width, int height) {
  log_set_verbose(false);
  dataSetBasePath(SOLVANE_SOURCE_DIR "/assets/");
  const std::string cache = (std::filesystem::path(SOLVANE_BINARY_DIR) / "bench_tmp" / cache_name).string();
  cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
  shaderCacheFolderReset();
  open_device();
  RenderSize = {width, height};
  fill_renderer_hooks();
  deferredInit();
  RenderTargets* layer = deferredCreateLayerTargets();
  CurrentRenderTargets = layer;
  return layer;
}

}  // namespace bench
