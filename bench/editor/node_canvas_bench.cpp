// A node canvas frame of 500 nodes (a title and four pin labels each) and 1,000 links:
// submission, hover tests of nodes, pins and links, and the composition of the canvas's
// drawing into the host window; beside the same frame drawn in a plain window without
// the nested context: the same labels and one invisible button per node, and the same
// node bodies, pin circles and link curves drawn straight into the window's draw list.
// Both at the same scale (zoom 0.25, the whole graph in view), the mouse over the graph.
// "heap_growth_1000" is the heap growth over 1,000 frames after the first ones.
//
//   build/bench/node_canvas_bench
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bench_ui_context.h"
#include "editor/canvas/node_canvas.h"

namespace {

constexpr int kNodes = 500;
constexpr int kColumns = 25;
constexpr float kSpacingX = 220.0f;
constexpr float kSpacingY = 160.0f;
constexpr float kZoom = 0.25f;

int PinId(int node, int pin) { return node * 4 + pin + 1; }  // pins 0, 1 inputs; 2, 3 outputs

// Each node's outputs lead to the next node's first input and to the input of the node
// seven on: 1,000 links.
int LinkTarget(int node, int output) { return output == 0 ? PinId((node + 1) % kNodes, 0) : PinId((node + 7) % kNodes, 1); }

struct Bench {
  ImGuiContext* context = nullptr;
  Bench() {
    context = bench::make_ui_context();
    ImGui::GetIO().MousePos = ImVec2(700, 400);
    NodeCanvas::Initialize();
    NodeCanvasContext* canvas = NodeCanvas::GetCurrentContext();
    canvas->zoom = kZoom;
    for (int n = 0; n < kNodes; ++n) {
      NodeCanvas::SetNodePos(n, static_cast<float>(n % kColumns) * kSpacingX, static_cast<float>(n / kColumns) * kSpacingY);
    }
  }
};

Bench& Get() {
  static Bench bench;
  return bench;
}

void BeginHost() {
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
  ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
}

void CanvasFrame() {
  ImGui::NewFrame();
  BeginHost();
  NodeCanvas::BeginCanvas();
  for (int n = 0; n < kNodes; ++n) {
    NodeCanvas::BeginNode(n);
    NodeCanvas::BeginTitleBar();
    ImGui::Text("Node %d", n);
    NodeCanvas::EndTitleBar();
    for (int p = 0; p < 4; ++p) {
      NodeCanvas::BeginPin(PinId(n, p), p < 2 ? NodeCanvasPinKind::Input : NodeCanvasPinKind::Output);
      ImGui::Text(p < 2 ? "input %d" : "output %d", p);
      NodeCanvas::EndPin();
    }
    NodeCanvas::EndNode();
  }
  for (int n = 0; n < kNodes; ++n) {
    for (int o = 0; o < 2; ++o) {
      NodeCanvas::AddLink((static_cast<int64_t>(PinId(n, 2 + o)) << 32) | LinkTarget(n, o), PinId(n, 2 + o),
                          LinkTarget(n, o));
    }
  }
  NodeCanvas::EndCanvas();
  NodeCanvas::ApplyWheelZoom();
  ImGui::End();
  ImGui::Render();
}

// The same content at the same scale in the host window itself.
void PlainFrame() {
  static ImVec2 pins[kNodes * 4 + 1];
  ImGui::NewFrame();
  BeginHost();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::SetWindowFontScale(kZoom);
  const ImU32 body = IM_COL32(50, 50, 50, 255);
  const ImU32 title = IM_COL32(41, 74, 122, 255);
  const ImU32 pin_color = IM_COL32(53, 150, 250, 180);
  const ImU32 link_color = IM_COL32(61, 133, 224, 200);
  for (int n = 0; n < kNodes; ++n) {
    const ImVec2 at(origin.x + static_cast<float>(n % kColumns) * kSpacingX * kZoom,
                    origin.y + static_cast<float>(n / kColumns) * kSpacingY * kZoom);
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 2, at.y + 2));
    ImGui::BeginGroup();
    ImGui::Text("Node %d", n);
    const float title_bottom = ImGui::GetItemRectMax().y + 2;
    float pin_y[4];
    for (int p = 0; p < 4; ++p) {
      ImGui::Text(p < 2 ? "input %d" : "output %d", p);
      pin_y[p] = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
    }
    ImGui::EndGroup();
    const ImVec2 max(ImGui::GetItemRectMax().x + 2, ImGui::GetItemRectMax().y + 2);
    list->ChannelsSetCurrent(0);
    ImGui::SetCursorScreenPos(at);
    ImGui::PushID(n);
    ImGui::InvisibleButton("", ImVec2(max.x - at.x, max.y - at.y));
    ImGui::PopID();
    list->AddRectFilled(at, max, body, 1.0f);
    list->AddRectFilled(at, ImVec2(max.x, title_bottom), title, 1.0f, ImDrawFlags_RoundCornersTop);
    list->AddRect(at, max, IM_COL32(100, 100, 100, 255), 1.0f);
    for (int p = 0; p < 4; ++p) {
      const ImVec2 position(p < 2 ? at.x : max.x, pin_y[p]);
      pins[PinId(n, p)] = position;
      list->PathArcTo(position, 3.5f * kZoom, 0.0f, IM_PI * 2.0f * 7.0f / 8.0f, 7);
      list->PathStroke(pin_color, ImDrawFlags_Closed, 1.0f);
    }
    list->ChannelsMerge();
  }
  for (int n = 0; n < kNodes; ++n) {
    for (int o = 0; o < 2; ++o) {
      const ImVec2 a = pins[PinId(n, 2 + o)];
      const ImVec2 b = pins[LinkTarget(n, o)];
      const float length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
      const int segments = std::max(5, static_cast<int>(length / kZoom * 0.02f));
      list->AddBezierCubic(a, ImVec2(a.x + 0.25f * length, a.y), ImVec2(b.x - 0.25f * length, b.y), b, link_color,
                           3.0f * kZoom, segments);
    }
  }
  ImGui::SetWindowFontScale(1.0f);
  ImGui::End();
  ImGui::Render();
}

size_t HeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

template <void (*Frame)()>
void Measure(benchmark::State& state) {
  Get();
  for (int i = 0; i < 10; ++i) Frame();
  for (auto _ : state) Frame();
  const size_t before = HeapBytes();
  for (int i = 0; i < 1000; ++i) Frame();
  state.counters["heap_growth_1000"] = static_cast<double>(HeapBytes()) - static_cast<double>(before);
  state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

void BM_PlainWindow500Nodes1000Links(benchmark::State& state) { Measure<PlainFrame>(state); }
void BM_NodeCanvas500Nodes1000Links(benchmark::State& state) { Measure<CanvasFrame>(state); }

BENCHMARK(BM_PlainWindow500Nodes1000Links)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeCanvas500Nodes1000Links)->Unit(benchmark::kMicrosecond);

}  // namespace
