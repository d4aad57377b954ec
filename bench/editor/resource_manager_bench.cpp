// The "Resource Manager" measured in one run:
// - ImageTab/50 and ImageTab/500: a frame of the window on its "Image" tab with 50 or
//   500 textures spread over 20 folders, every folder's header open and the previews in
//   view drawn through the user-interface renderer (a descriptor set per image). Ten
//   times the textures should cost at most twelve times the time ("time_per_texture"
//   nearly flat).
// - DroppedPng: importing a dropped 2048 x 2048 PNG (the window's import: load, texture,
//   upload, mips, registration) beside LoadUploadMips, the same file through imgLoad,
//   texture creation, upload and mip generation alone; within 1.3 times of it. Each
//   iteration waits for the device; the texture is released outside the timing.
//
//   build/bench/resource_manager_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_hooks.h"
#include "bench_ui_context.h"
#include "editor/managers/resource_manager.h"
#include "editor/ui_items.h"
#include "engine/api/image/image.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/api/texture_loading.h"
#include "engine/api/texture_upload.h"
#include "engine/api/ui_renderer.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "engine/api/shader/shader_cache.h"
#include "system/cmdline.h"
#include "system/data_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 20;
constexpr uint32_t kBigSide = 2048;

struct ResourceBench {
  ImGuiContext* context = nullptr;
  fs::path assets;
  std::string big_png;  // the dropped file's absolute path

  ResourceBench() {
    bench::open_device();
    bench::fill_renderer_hooks();
    context = bench::make_ui_context();
    if (!GFXAPI::GetUiRenderer().Init(VK_FORMAT_R8G8B8A8_UNORM)) std::exit(1);
    assets = fs::temp_directory_path() / fmt::format("resource_manager_bench_{0}", getpid());
    fs::create_directories(assets / "drops");
    // The program's shaders (the mip generator's) beside the scratch files.
    fs::create_directory_symlink(fs::path(SOLVANE_SOURCE_DIR) / "assets" / "shaders", assets / "shaders");
    dataSetBasePath((assets.string() + "/").c_str());
    const std::string cache = (fs::path(SOLVANE_BINARY_DIR) / "bench_tmp" / "resource_manager").string();
    cmdline_store(std::vector<std::string>{"bench", "-shader_tmp", cache});
    shaderCacheFolderReset();
    // A picture with some detail, so the PNG is not a trivially compressed block.
    std::vector<uint8_t> pixels(size_t{kBigSide} * kBigSide * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    big_png = (assets / "drops" / "big.png").string();
    if (!imgSavePNG(big_png, pixels.data(), kBigSide, kBigSide)) std::exit(1);
  }
  ~ResourceBench() {
    std::error_code error;
    fs::remove_all(assets, error);
  }
};

ResourceBench& Bench() {
  static ResourceBench bench;
  return bench;
}

void EndFrame() {
  GFXAPI::GetDeviceContext()->EndFrame();
  GFXAPI::GetDeviceContext()->BeginFrame();
}

// A project of `count` 64 x 64 textures over kFolders folders, every header open.
struct ImageTabScene {
  ResourceManagerState state;
  std::vector<GFXAPI::Texture*> textures;

  explicit ImageTabScene(int count) {
    ProjectContext* project = ProjectContext::Create(fmt::format("bench {0}", count));
    ProjectContext::MakeCurrent(project);
    for (int i = 0; i < count; ++i) {
      GFXAPI::Texture* texture = txtCreate("bench", GFXAPI::TEXTURE_KIND_2D, 64 << (i % 3), 64, GFXAPI::IMG_RGBA8);
      textures.push_back(texture);
      const std::string path = fmt::format("folder{0:02}/image{1:04}.png", i % kFolders, i);
      static_cast<TextureResource*>(add_texture_resource(CurrentRegistry, path, texture))->path = path;
    }
    // The headers, found through the item recorder, opened from the last one up so the
    // ones above stay where they were found.
    UiItemRecorder recorder;
    ui_set_item_recorder(&recorder);
    Frame();
    recorder.Clear();
    Frame();
    std::vector<ImVec2> headers;
    for (const UiRecordedItem& item : recorder.Items()) {
      if (item.path.find("/ImageResources/folder") != std::string::npos) headers.push_back(item.Center());
    }
    ui_set_item_recorder(nullptr);
    ImGuiIO& io = ImGui::GetIO();
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
      io.MousePos = *it;
      Frame();
      io.MouseDown[0] = true;
      Frame();
      io.MouseDown[0] = false;
      Frame();
    }
    io.MousePos = ImVec2(5, 5);
    Frame();
  }
  ~ImageTabScene() {
    for (auto& [name, resource] : CurrentRegistry->resources) delete resource;
    CurrentRegistry->resources.clear();
    for (GFXAPI::Texture* texture : textures) txtRelease(texture);
    ProjectContext::MakeCurrent(nullptr);
  }
  void Frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(470, 1040), ImGuiCond_Always);
    ui_draw_resource_manager(&state);
    ImGui::Render();
    EndFrame();
  }
};

void ImageTab(benchmark::State& state) {
  Bench();
  const int count = static_cast<int>(state.range(0));
  ImageTabScene scene(count);
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(470, 1040), ImGuiCond_Always);
    ui_draw_resource_manager(&scene.state);
    ImGui::Render();
    state.PauseTiming();
    EndFrame();
    state.ResumeTiming();
  }
  int drawn = 0;
  for (int n = 0; n < ImGui::GetDrawData()->CmdListsCount; ++n) {
    for (const ImDrawCmd& cmd : ImGui::GetDrawData()->CmdLists[n]->CmdBuffer) drawn += cmd.TextureId != ImGui::GetIO().Fonts->TexID;
  }
  state.counters["textures"] = count;
  state.counters["image_commands"] = drawn;
  state.counters["time_per_texture"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * count,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void DroppedPng(benchmark::State& state) {
  ResourceBench& b = Bench();
  ProjectContext* project = ProjectContext::Create("drops");
  ProjectContext::MakeCurrent(project);
  ResourceManagerState manager;
  VkDevice device = vulkanState().device->logical_device;
  for (auto _ : state) {
    resource_manager_import(&manager, b.big_png);
    vkDeviceWaitIdle(device);
    state.PauseTiming();
    Resource* made = CurrentRegistry->resources.at("drops/big.png");
    txtRelease(static_cast<TextureResource*>(made)->texture);
    CurrentRegistry->resources.clear();
    delete made;
    EndFrame();
    state.ResumeTiming();
  }
  ProjectContext::MakeCurrent(nullptr);
}

void LoadUploadMips(benchmark::State& state) {
  Bench();
  VkDevice device = vulkanState().device->logical_device;
  for (auto _ : state) {
    GFXAPI::ImagePtr image = GFXAPI::imgLoad("drops/big.png");
    GFXAPI::Texture* texture =
        txtCreateWithMips("drops/big.png", GFXAPI::TEXTURE_KIND_2D, image->width, image->height, image->type);
    txtUpload(texture, image.get(), 0);
    image.reset();
    txtGenerateMips(texture);
    vkDeviceWaitIdle(device);
    state.PauseTiming();
    txtRelease(texture);
    EndFrame();
    state.ResumeTiming();
  }
}

BENCHMARK(ImageTab)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(DroppedPng)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LoadUploadMips)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
