// The viewport gizmos of 64 selected components (every handle: translate, rotate and
// scale, local axes), with the mouse resting over the viewport so that they are hit-tested,
// beside drawing the same lines, triangles, circles and boxes with the draw list directly,
// in the same run. Aimed at: at most 3 times the direct drawing ("ratio_to_draw_list").
//
//   build/bench/gizmo_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_ui_context.h"
#include "editor/viewport/gizmo.h"
#include "editor/viewport/renderer_window.h"
#include "editor/viewport/viewport_gizmos.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/entity.h"
#include "engine/core/frame_items.h"
#include "engine/core/project_context.h"
#include "system/cmdline.h"
#include "timeline/sequencer.h"

namespace {

constexpr int kItems = 64;
constexpr int kRingSegments = 48;  // as the gizmo draws its rings

// A component placed by position, rotation and scale variables.
class Placed : public EngineComponent {
 public:
  explicit Placed(const std::string& name) : EngineComponent(114, name), node_(name, nullptr) {
    const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    {
      ScopedCvarBranch branch(&node_);
      CvarTreeRegisterVec3(&position, "position", zero);
      CvarTreeRegisterVec3(&rotation, "rotation", zero);
      CvarTreeRegisterVec3(&scale, "scale", one);
    }
    node_.owner = this;
  }
  CvarTreeNode* GetVariablesNode() override { return &node_; }
  bool GetTransformVariables(Cvar** p, Cvar** r, Cvar** s) override {
    *p = &position;
    *r = &rotation;
    *s = &scale;
    return true;
  }
  void OnInputConnected(int32_t) override {}
  void OnInputDisconnected(int32_t) override {}

  Cvar position, rotation, scale;

 private:
  CvarTreeNode node_;
};

struct Scene {
  ImGuiContext* ui = nullptr;
  ProjectContext* project = nullptr;
  Camera camera;
  RendererWindowState state;
  ViewportRect rect{160, 90, 1600, 900};
  std::vector<ImVec2> centres;

  Scene() {
    cmdline_store({"solvane", "-ui"});
    ui = bench::make_ui_context();
    project = ProjectContext::Create("gizmo bench");
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    camera.position[2] = -40.0f;
    camera.fov = 60.0f;
    camera.aspect = 16.0f / 9.0f;
    entSetupTransformation(&camera);
    matInverseRigid3x4(camera.world, camera.view);
    state.transform_world_space = false;  // every handle, scale included
    GizmoCamera view{camera.view, camera.projection, rect};
    for (int i = 0; i < kItems; ++i) {
      auto* component = new Placed("placed " + std::to_string(i));
      project->root->AddComponent(component);
      component->selected = true;
      Matrix local = matIdentity();
      local.at(0, 3) = static_cast<float>(i % 8) * 4.0f - 14.0f;
      local.at(1, 3) = static_cast<float>(i / 8) * 4.0f - 14.0f;
      for (int k = 0; k < 3; ++k) component->position.value[k] = local.at(k, 3);
      frameitemPush(component, -1, &camera, local, local, nullptr, 0);
      const float origin[3] = {local.at(0, 3), local.at(1, 3), 0.0f};
      ImVec2 centre;
      gizmo_world_to_screen(view, origin, &centre);
      centres.push_back(centre);
    }
    // The mouse rests in the middle of the viewport, within reach of a dozen gizmos, which
    // are hit-tested handle by handle (the others are passed over by their extent).
    ImGui::GetIO().MousePos = ImVec2(rect.x + rect.width / 2, rect.y + rect.height / 2);
    GizmoFrame();
    GizmoFrame();
  }
  ~Scene() {
    ImGui::DestroyContext(ui);
    FrameItemList.clear();
    sequencer_reset_for_tests();
    project_contexts_reset_for_tests();
    cvar_tree_reset_for_tests();
  }
  void Begin() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    ImGui::Begin("Viewport", nullptr, ImGuiWindowFlags_NoScrollbar);
  }
  void End() {
    ImGui::End();
    ImGui::Render();
  }
  bool GizmoFrame() {
    Begin();
    const bool in_use = ui_draw_viewport_gizmos(rect, &state);
    End();
    return in_use;
  }
  // The baseline: per gizmo three arrows (line and head), three rings and the screen
  // ring as circles of as many segments, three scale boxes on their lines, the centre dot.
  void DrawListFrame() {
    Begin();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(ImVec2(rect.x, rect.y), ImVec2(rect.x + rect.width, rect.y + rect.height), true);
    const ImU32 colour = IM_COL32(230, 64, 64, 255);
    for (const ImVec2& c : centres) {
      for (int axis = 0; axis < 3; ++axis) {
        const ImVec2 d(axis == 0 ? 100.0f : 0.0f, axis == 1 ? -100.0f : axis == 2 ? 60.0f : 0.0f);
        list->AddLine(ImVec2(c.x + d.x * 0.2f, c.y + d.y * 0.2f), ImVec2(c.x + d.x, c.y + d.y), colour, 3.0f);
        list->AddTriangleFilled(ImVec2(c.x + d.x, c.y + d.y), ImVec2(c.x + d.x * 0.9f + 5, c.y + d.y * 0.9f + 5),
                                ImVec2(c.x + d.x * 0.9f - 5, c.y + d.y * 0.9f - 5), colour);
        list->AddCircle(c, 75.0f, colour, kRingSegments, 2.0f);
        list->AddLine(c, ImVec2(c.x + d.x * 1.35f, c.y + d.y * 1.35f), colour, 1.0f);
        list->AddRectFilled(ImVec2(c.x + d.x * 1.35f - 4, c.y + d.y * 1.35f - 4),
                            ImVec2(c.x + d.x * 1.35f + 4, c.y + d.y * 1.35f + 4), colour);
      }
      list->AddCircle(c, 115.0f, colour, kRingSegments, 2.0f);
      list->AddCircleFilled(c, 3.0f, colour);
    }
    list->PopClipRect();
    End();
  }
};

void BM_GizmosOf64ItemsBesideTheDrawList(benchmark::State& state) {
  Scene scene;
  double gizmo_seconds = 0.0, draw_seconds = 0.0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.GizmoFrame();
    const auto middle = std::chrono::steady_clock::now();
    scene.DrawListFrame();
    const auto end = std::chrono::steady_clock::now();
    gizmo_seconds += std::chrono::duration<double>(middle - start).count();
    draw_seconds += std::chrono::duration<double>(end - middle).count();
    ++rounds;
    benchmark::ClobberMemory();
  }
  if (scene.GizmoFrame() || gizmo_any_in_use()) {
    state.SkipWithError("a gizmo took the resting mouse");
    return;
  }
  state.counters["gizmo_frame_us"] = gizmo_seconds / static_cast<double>(rounds) * 1e6;
  state.counters["draw_list_frame_us"] = draw_seconds / static_cast<double>(rounds) * 1e6;
  state.counters["ratio_to_draw_list"] = draw_seconds > 0.0 ? gizmo_seconds / draw_seconds : 0.0;
}

}  // namespace

BENCHMARK(BM_GizmosOf64ItemsBesideTheDrawList)->Unit(benchmark::kMicrosecond);
