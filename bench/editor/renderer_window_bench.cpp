// The "Renderer" window's frame with a 1920 x 1080 camera image, beside an empty window of
// the same size in the same run. The image frame does all the window does while a
// camera drag goes on: the image source chosen, the toolbar, the layout, the picking
// position handed to the scene player, the image drawn and a navigation step on the
// player's camera controller (the window's frame input applied, as the main loop does). The image is drawn from its texture as it is (one
// textured rectangle), never copied. Aimed at: at most 1.5 times the empty window
// ("ratio_to_empty"). A second baseline, the same window with its toolbar but no
// texture yet ("ratio_to_toolbar_only"), tells the image's own share from the
// toolbar's widgets.
//
//   build/bench/renderer_window_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <memory>

#include "bench_ui_context.h"
#include "components/scene/sceneplayer.h"
#include "editor/viewport/renderer_window.h"
#include "engine/api/texture.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "timeline/sequencer.h"

namespace {

struct Viewport {
  ImGuiContext* ui = nullptr;
  ProjectContext* project = nullptr;
  GFXAPI::Texture texture;
  CameraImageResource image;
  RendererWindowState state;
  ViewportFrameInput input;

  Viewport() {
    cmdline_store({"solvane", "-ui"});
    ui = bench::make_ui_context();
    project = ProjectContext::Create("renderer bench");
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    project->root->AddComponent(sceneplayerfx::Create("player"));
    texture.id = 3;
    texture.width = 1920;
    texture.height = 1080;
    init_camera_resource(&image, "Output", nullptr);
    image.output_image = &texture;
    CurrentRegistry->Insert(image.name, &image);
    Frame();
    ImGui::SetCurrentContext(ui);
    ImGui::SetWindowPos("Renderer", ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetWindowSize("Renderer", ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    Frame();
    // A left drag over the image, the button held.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(960, 560);
    io.MouseDown[0] = true;
    Frame();
  }
  ~Viewport() {
    ImGui::DestroyContext(ui);
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
  }
  void Frame() {
    ImGui::NewFrame();
    input = ui_draw_renderer_window(&state);
    viewport_input_apply(input);
    ImGui::Render();
  }
  // The second baseline: the window while its image has no texture (toolbar only).
  void ToolbarOnlyFrame() {
    image.output_image = nullptr;
    Frame();
    image.output_image = &texture;
  }
  // The baseline: the same window area with nothing in it.
  void EmptyFrame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    ImGui::Begin("Empty", nullptr, ImGuiWindowFlags_NoScrollbar);
    ImGui::End();
    ImGui::Render();
  }
};

void BM_RendererWindowImageFrameBesideEmpty(benchmark::State& state) {
  Viewport viewport;
  double image_seconds = 0.0, empty_seconds = 0.0, toolbar_seconds = 0.0;
  int64_t rounds = 0;
  for (auto _ : state) {
    // The mouse moves a pixel each frame, so every frame turns the camera.
    ImGui::GetIO().MousePos.x = 960.0f + static_cast<float>(rounds % 2);
    const auto start = std::chrono::steady_clock::now();
    viewport.Frame();
    const auto middle = std::chrono::steady_clock::now();
    viewport.EmptyFrame();
    const auto end = std::chrono::steady_clock::now();
    viewport.ToolbarOnlyFrame();
    const auto last = std::chrono::steady_clock::now();
    image_seconds += std::chrono::duration<double>(middle - start).count();
    empty_seconds += std::chrono::duration<double>(end - middle).count();
    toolbar_seconds += std::chrono::duration<double>(last - end).count();
    ++rounds;
    benchmark::ClobberMemory();
  }
  viewport.Frame();
  if (!viewport.state.camera_drag_active || viewport.input.image.width <= 0.0f) {
    state.SkipWithError("the image frame did not draw the image with a drag going on");
    return;
  }
  state.counters["image_frame_us"] = image_seconds / static_cast<double>(rounds) * 1e6;
  state.counters["empty_frame_us"] = empty_seconds / static_cast<double>(rounds) * 1e6;
  state.counters["toolbar_only_frame_us"] = toolbar_seconds / static_cast<double>(rounds) * 1e6;
  state.counters["ratio_to_empty"] = empty_seconds > 0.0 ? image_seconds / empty_seconds : 0.0;
  state.counters["ratio_to_toolbar_only"] = toolbar_seconds > 0.0 ? image_seconds / toolbar_seconds : 0.0;
}

}  // namespace

BENCHMARK(BM_RendererWindowImageFrameBesideEmpty)->Unit(benchmark::kMicrosecond);
