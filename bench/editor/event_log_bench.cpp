// The "Event log" window over 100,000 lines, each beside its floor in the same run:
// - without a filter the window submits the whole text as one text item; its floor is
//   one ImGui::TextUnformatted of the same text in the same window and child region;
// - with a filter (an excluding term that matches no line, so every line is shown) the
//   window walks the lines through the filter; its floor is a loop of 100,000
//   TextUnformatted lines in the same place.
// Each iteration is one user-interface frame (new frame, the window, render), so the
// toolkit's clipping of items outside the view is measured as a person's frame has it.
// The window should stay within 1.5x of each floor.
//
//   build/bench/event_log_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "editor/debug/event_log_window.h"
#include "system/event_log.h"
#include "bench_ui_context.h"

namespace {

constexpr int kLines = 100000;

struct LogBench {
  ImGuiContext* context = nullptr;
  EventLog::Window window;
  bool open = true;

  LogBench() {
    context = bench::make_ui_context();
    EventLog::Clear();
    for (int i = 0; i < kLines; ++i) {
      EventLog::AddLine("[shader] line %d: compile message with some text in it", i);
    }
    // Settle the window's place and size.
    for (int i = 0; i < 3; ++i) Frame([&] { EventLog::Draw(window, &open); });
  }
  ~LogBench() { ImGui::DestroyContext(context); }

  template <typename Ui>
  void Frame(Ui&& ui) {
    ImGui::NewFrame();
    ui();
    ImGui::Render();
  }

  // The window's layout with `body` in place of its text.
  template <typename Body>
  void Floor(Body&& body) {
    Frame([&] {
      ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.2f));
      ImGui::Begin("Event log", &open);
      ImGui::Button("Clear");
      ImGui::SameLine();
      ImGui::Button("Copy");
      ImGui::SameLine();
      window.filter.Draw("Filter", -100.0f);
      ImGui::Separator();
      ImGui::BeginChild("scrolling", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
      body();
      ImGui::EndChild();
      ImGui::End();
      ImGui::PopStyleColor();
    });
  }
};

LogBench& Bench() {
  static LogBench bench;
  return bench;
}

void SetFilter(const char* text) {
  ImGuiTextFilter& filter = Bench().window.filter;
  std::snprintf(filter.InputBuf, sizeof(filter.InputBuf), "%s", text);
  filter.Build();
}

void BM_EventLogWindow_NoFilter(benchmark::State& state) {
  LogBench& bench = Bench();
  SetFilter("");
  for (auto _ : state) bench.Frame([&] { EventLog::Draw(bench.window, &bench.open); });
}
BENCHMARK(BM_EventLogWindow_NoFilter)->Unit(benchmark::kMicrosecond);

void BM_OneTextItem_Floor(benchmark::State& state) {
  LogBench& bench = Bench();
  SetFilter("");
  const std::string& text = EventLog::Text();
  for (auto _ : state) bench.Floor([&] { ImGui::TextUnformatted(text.data(), text.data() + text.size()); });
}
BENCHMARK(BM_OneTextItem_Floor)->Unit(benchmark::kMicrosecond);

void BM_EventLogWindow_Filter(benchmark::State& state) {
  LogBench& bench = Bench();
  SetFilter("-no such term");
  for (auto _ : state) bench.Frame([&] { EventLog::Draw(bench.window, &bench.open); });
  SetFilter("");
}
BENCHMARK(BM_EventLogWindow_Filter)->Unit(benchmark::kMicrosecond);

void BM_LineLoop_Floor(benchmark::State& state) {
  LogBench& bench = Bench();
  SetFilter("");
  for (auto _ : state) {
    bench.Floor([&] {
      for (size_t i = 0; i < EventLog::LineCount(); ++i) {
        const std::string_view line = EventLog::Line(i);
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
      }
    });
  }
}
BENCHMARK(BM_LineLoop_Floor)->Unit(benchmark::kMicrosecond);

}  // namespace
