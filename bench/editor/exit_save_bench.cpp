// The editor's exit save of one project (ui_save_graph_status) for a graph of 3,000
// value components with their variables and 16 global gradients: node positions taken
// from the node canvas, graph.json, resources.json and the global resources file
// written whole. Beside it, the floor: dataWriteFileAtomic of the same three files'
// bytes. The save should stay within three times the floor.
//
//   build/bench/exit_save_bench
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "bench_ui_context.h"
#include "components/framework/value_components.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/shell/ui.h"
#include "engine/core/component_group.h"
#include "engine/core/engine_component.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource_registry.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/file_write.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;

constexpr int kComponents = 3000;
constexpr int kGradients = 16;
const char* const kFiles[] = {"projects/bench/graph.json", "projects/bench/resources.json",
                              "projects/global/resources.json"};

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The project, the editor and a scratch asset folder (the working folder too, for the
// log), made once for both benchmarks.
struct Session {
  fs::path folder;
  ImGuiContext* ui = nullptr;
  ProjectContext* project = nullptr;

  Session() {
    folder = fs::temp_directory_path() / ("solvane_exit_save_bench_" + std::to_string(getpid()));
    fs::create_directories(folder / "projects/bench");
    fs::create_directories(folder / "projects/global");
    fs::current_path(folder);
    log_set_verbose(false);
    cmdline_store({"solvane", "-ui"});
    dataSetBasePath((folder.string() + "/").c_str());
    value_components_init();

    GlobalProject = ProjectContext::Create("global");
    project = ProjectContext::Create("bench");
    ProjectList.push_back(project);
    ProjectContext::MakeCurrent(project);
    uiSetup();  // before the toolkit context: the editor's objects without its fonts

    for (int i = 0; i < kComponents; ++i) {
      EngineComponent* component = valuelinearfx::Create("c" + std::to_string(i));
      component->uuid = uuid_generate();
      component->node_position[0] = static_cast<float>(i % 60) * 200.0f;
      component->node_position[1] = static_cast<float>(i / 60) * 140.0f;
      project->root->AddComponent(component);
    }
    for (int i = 0; i < kGradients; ++i) {
      auto* gradient = new GradientData();
      for (int stop = 0; stop < 4; ++stop) {
        gradient->entries.push_back({0.25f * stop, 0.5f, 1.0f - 0.25f * stop, 1.0f, stop / 3.0f});
      }
      add_gradient_resource("gradient " + std::to_string(i), gradient);
    }

    // The node editor draws the project once, so that its canvas holds the positions.
    ui = bench::make_ui_context();
    NodeCanvas::Initialize();
    ImGui::NewFrame();
    ui_node_editor()->Draw();
    ImGui::Render();
  }
  // Each run writes a few megabytes under the temporary folder: nothing stays behind.
  ~Session() {
    std::error_code error;
    fs::current_path(fs::temp_directory_path(), error);
    fs::remove_all(folder, error);
  }
};

Session& session() {
  static Session s;
  return s;
}

void BM_ExitSave(benchmark::State& state) {
  Session& s = session();
  for (auto _ : state) {
    ScopedExitRound round;  // each iteration is a round of its own: the global file is written too
    ui_save_graph_status();
  }
  int64_t bytes = 0;
  for (const char* file : kFiles) bytes += static_cast<int64_t>(fs::file_size(s.folder / file));
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["components"] = kComponents;
}

void BM_WriteSameBytes(benchmark::State& state) {
  Session& s = session();
  {
    ScopedExitRound round;
    ui_save_graph_status();
  }
  std::vector<std::pair<std::string, std::string>> files;
  int64_t bytes = 0;
  for (const char* file : kFiles) {
    files.emplace_back(dataGetFullPath(file), read_whole(s.folder / file));
    bytes += static_cast<int64_t>(files.back().second.size());
  }
  for (auto _ : state) {
    for (const auto& [path, text] : files) dataWriteFileAtomic(path, text);
  }
  state.SetBytesProcessed(bytes * state.iterations());
}

}  // namespace

BENCHMARK(BM_ExitSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond);
