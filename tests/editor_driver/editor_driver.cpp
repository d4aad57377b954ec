// The test-only driver of the editor's window scenarios (and of the player's, with
// --player, below): runs the program's own start-up, main loop and shutdown
// (solvane_main) with "-ui" on a scratch copy of the assets and projects, the
// validation layer on, a 1280x720 window (or the size --window-size gives, for a
// scenario that needs the timeline's whole toolbar in sight, or one that looks at the
// editor's layout at a display size) and a 320x180 render size (or the size
// --render-size gives), and reports what the editor shows through a probe file.
//
//   solvane_editor_driver --scratch DIR --project FOLDER [--project FOLDER ...]
//                         [--front-window TITLE] [--place-window TITLE@X,Y,W,H ...]
//                         [--window-size WxH] [--render-size WxH] [--frame-time MS]
//                         [--editor-only] [--player] [--hold-save NAME] [--backup-rounds]
//                         [--end-as-gpu-busy] [--no-timed-layout-saves]
//
// - DIR is made as tests/support/program_scratch.h says and becomes the working folder;
//   DIR/shader_cache holds the shader cache (or the folder SOLVANE_TEST_SHADER_CACHE
//   names).
// - In every editor frame, after the editor's windows, the driver records the frame's
//   items (ui_items.h), draws its own window "Driver" (a button "Click" counting clicks,
//   a text field "Text") and writes DIR/ui_probe.json whole: "frame" (editor frames so
//   far), "mouse" [x, y], "keys_down" (GLFW key codes), "text_input", "windows"
//   {name: [x, y, width, height]}, "hovered_window" (its name, or empty), "items" [{"path", "rect" [x0, y0, x1, y1], "hovered",
//   "active"}] and "state" {"paused" (the application timer held), "timer" (its last
//   sampled time), "clicks", "text", "canvas_text", "timeline_frame" (the frame the
//   timeline shows), "export_variables" (the timeline drives the variables)}, "display"
//   [width, height] (the user interface's display) and "collapsed" (the names of the
//   windows shown collapsed to their title bars).
// - The probe's "input" counts what the toolkit saw over the run: "key_presses" and
//   "key_releases" {GLFW key code: frames in which it went down, or up}, the frame of
//   each key's last press and release ("last_press_frame", "last_release_frame"),
//   "button_presses" and "button_releases" of the left button, "double_clicks" (frames
//   with a left double-click).
// - It also draws the window "Driver canvas": a node canvas of its own context with
//   node 1 (a title, an output pin 11 and a text field "Name"), node 2 (a title and an
//   input pin 20), joined by a link, and node 3 (a title and a free input pin 30), the
//   wheel zooming it; the probe's "canvas" holds the nodes ("nodes" {id: [x0, y0, x1,
//   y1]}) and pins ("pins" {id: [x, y]}) of the canvas as drawn in this frame, in window
//   coordinates, its "zoom", and what the pointer did there over the run:
//   "links_started" {pin id: count} and "links_created" [[start pin, end pin] ...].
// - With --frame-time, every editor frame lasts at least MS milliseconds (the driver
//   sleeps out the rest after the probe is written), as on a machine where a scene
//   holds the editor to a frame or two a second: input arrives between slow frames.
// - The probe's "node_editor" describes the editor's own node canvas as drawn in this
//   frame (the canvas context current after the editor's windows): "nodes", "pins" and
//   "zoom" as above, and "components" [{"name", "node" (the node id), "inputs" {name:
//   pin id}, "outputs" {name: pin id}, "links" {input name: [output ids]}, "keyframes"
//   {variable name: [[frame, x, y, z] ...]} of its keyframed variables and "values"
//   {variable name: [x, y, z, w]}, their values in this frame}] of the current
//   project's graph in walk order, and "selected": the node editor's selection
//   as other windows see it (component instance ids, ascending).
// - The probe's "renderer_viewport" is where the Renderer window drew its image in this
//   frame, [x, y, width, height] in window coordinates (all zero without an image).
// - With --front-window, that editor window fills the display below the menu bar in
//   every frame, expanded, and is opened (when it starts closed) and brought to the
//   front in the first frames, above the driver's. With --place-window, that editor
//   window takes the given place and size in every frame, expanded, and is opened and
//   brought to the front in the first frames (later options on top).
// - With --editor-only the driver draws no windows of its own ("Driver", "Driver
//   canvas"): the display shows the editor alone (its probe's "canvas" is empty).
// - The last frame the loop draws (the one in which the window was closed) is copied
//   back as "-record" copies frames and written as DIR/last_frame.png.
// - When DIR/frame_request.txt appears, naming a file relative to DIR, the next frame
//   is written there the same way and the request file removed.
// - With --player the program runs in player mode (no "-ui") on the same terms, for the
//   player's window scenarios: nothing of the editor is drawn, and for every frame the
//   player presents the probe holds only "frame" (frames presented so far) and "time"
//   (the last rendered frame's time, seconds); --frame-time holds every presented frame
//   to at least MS milliseconds, as above.
// - With --hold-save, the first save of a file named NAME (its exit save, "Save", a
//   backup) is held once its temporary file holds the whole text, just before the
//   rename over the file: DIR/save_held appears, and the save goes on once DIR/
//   save_release appears (or after 120 s, a failure). Another program can be started on
//   the project meanwhile.
// - With --backup-rounds the editor's backup round comes when a test asks for it, not
//   every 180 s: when DIR/backup_request appears, the driver removes it and the next
//   frame makes a round, as if 180 s had passed, stamped one minute after the last
//   (the first 2026-01-01 00:01 in the program's time zone, or thereabouts).
// - With --end-as-gpu-busy the program ends as when a quit signal finds the GPU still
//   busy (startup_hooks.h): after its exit saves, at once, with exit code 0, whatever
//   ended the loop; the driver's own checks at the end are skipped then (a validation
//   error is still printed as it comes).
// - With --no-timed-layout-saves the user-interface library never writes its layout
//   file on its own (its timed save, a few seconds after a window moved): only the
//   editor's saves write "imgui.ini".
// - Exit code 2 (a "editor_driver: FAILED" line per reason) on any validation error;
//   otherwise the program's.
#include <unistd.h>
#include <vulkan/vulkan.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "app/startup_hooks.h"
#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/shell/ui.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project/project_backups.h"
#include "engine/core/project_context.h"
#include "editor/ui_items.h"
#include "engine/api/image/image.h"
#include "engine/api/swapchain_image.h"
#include "support/hook_scope.h"
#include "support/program_scratch.h"
#include "support/vulkan_fixture.h"
#include "system/hooks.h"
#include "system/timer.h"
#include "timeline/keyframes.h"
#include "timeline/sequence.h"
#include "system/vulkan/eglut.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Failures;
testsupport::ProgramValidationLog ValidationLog;

void fail(const std::string& reason) {
  std::fprintf(stderr, "editor_driver: FAILED: %s\n", reason.c_str());
  std::fflush(stderr);
  Failures.push_back(reason);
}

// --backup-rounds: the clocks the backup schedule reads; a request moves them on.
bool BackupRounds = false;
int64_t BackupClockMs = 1000;
std::time_t BackupWallClock = 1767225600;  // 2026-01-01 00:00 UTC
int64_t backup_process_clock() { return BackupClockMs; }
std::time_t backup_wall_clock() { return BackupWallClock; }

// A round asked for: due at the next frame's step of the schedule.
void TakeBackupRequest(const fs::path& scratch) {
  std::error_code ec;
  if (!BackupRounds || !fs::remove(scratch / "backup_request", ec)) return;
  BackupClockMs += 181000;
  BackupWallClock += 60;
}

// --hold-save: the file name whose first save is held (empty once held, or without it).
std::string HeldSaveName;

// SystemHooks().file_write_before_rename, on the saving thread (the main thread for the
// exit saves). The working folder is DIR.
void HoldSave(const std::string& target) {
  if (HeldSaveName.empty() || fs::path(target).filename() != HeldSaveName) return;
  HeldSaveName.clear();
  std::ofstream("save_held") << target << "\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::error_code ec;
  while (!fs::exists("save_release", ec)) {
    if (std::chrono::steady_clock::now() > deadline) {
      fail("the held save of " + target + " was never let go");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct DriverState {
  fs::path scratch;
  UiItemRecorder recorder;
  int frames = 0;
  int clicks = 0;
  std::string text;
  NodeCanvasContext* canvas = nullptr;
  std::string canvas_text;
  std::string front_window;
  bool editor_only = false;
  bool player = false;
  float player_time = 0.0f;  // the time of the player's last rendered frame
  struct Placement {
    std::string title;
    ImVec2 pos;
    ImVec2 size;
  };
  std::vector<Placement> placements;
  // What the toolkit saw over the run (the probe's "input").
  std::map<int, int> key_presses, key_releases, last_press_frame, last_release_frame;
  int button_presses = 0;
  int button_releases = 0;
  int double_clicks = 0;
  // What the pointer did on the driver's canvas.
  std::map<int, int> links_started;
  nlohmann::json links_created = nlohmann::json::array();
  // The least time an editor frame takes (0: as fast as it can).
  std::chrono::milliseconds frame_time{0};
  std::chrono::steady_clock::time_point frame_end = std::chrono::steady_clock::now();
};

// "TITLE@X,Y,W,H"; false when the text is not of that form.
bool ParsePlacement(const std::string& text, DriverState::Placement& placement) {
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0) return false;
  float x = 0, y = 0, w = 0, h = 0;
  if (std::sscanf(text.c_str() + at + 1, "%f,%f,%f,%f", &x, &y, &w, &h) != 4) return false;
  placement = {text.substr(0, at), ImVec2(x, y), ImVec2(w, h)};
  return true;
}

nlohmann::json Rect(ImVec2 min, ImVec2 max) { return nlohmann::json::array({min.x, min.y, max.x, max.y}); }

// The nodes and pins of the current canvas context as drawn in this frame.
nlohmann::json DrawnCanvas() {
  nlohmann::json probe = nlohmann::json::object();
  std::vector<int> ids;
  nlohmann::json nodes = nlohmann::json::object();
  NodeCanvas::GetDrawnNodeIds(&ids);
  for (int id : ids) {
    ImVec2 min, max;
    if (NodeCanvas::GetNodeScreenRect(id, &min, &max)) nodes[std::to_string(id)] = Rect(min, max);
  }
  nlohmann::json pins = nlohmann::json::object();
  NodeCanvas::GetDrawnPinIds(&ids);
  for (int id : ids) {
    ImVec2 position;
    if (NodeCanvas::GetPinScreenPos(id, &position)) pins[std::to_string(id)] = {position.x, position.y};
  }
  probe["nodes"] = nodes;
  probe["pins"] = pins;
  probe["zoom"] = NodeCanvas::GetCurrentContext()->zoom;
  return probe;
}

// The editor's node canvas and the graph it shows.
nlohmann::json NodeEditorCanvas() {
  if (!NodeCanvas::IsInitialized() || !NodeCanvas::GetCurrentContext()) return nlohmann::json::object();
  nlohmann::json probe = DrawnCanvas();
  nlohmann::json components = nlohmann::json::array();
  if (CurrentRoot) {
    for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
      nlohmann::json inputs = nlohmann::json::object(), outputs = nlohmann::json::object();
      nlohmann::json links = nlohmann::json::object();
      for (const InputPin* input : (*it)->all_inputs) {
        inputs[input->name] = input->id;
        links[input->name] = input->connections;
      }
      for (const OutputPin* output : (*it)->all_outputs) outputs[output->name] = output->id;
      nlohmann::json keyframes = nlohmann::json::object();
      nlohmann::json values = nlohmann::json::object();
      if (CvarTreeNode* variables = (*it)->GetVariablesNode()) {
        CvarTreeAnyVariable(variables, [&](Cvar* variable) {
          if (!Sequencer::HasKeyframes(variable)) return false;
          nlohmann::json track = nlohmann::json::array();
          for (const Keyframe& key : Sequencer::FindTrack(variable)->keyframes)
            track.push_back({key.frame, key.value[0], key.value[1], key.value[2]});
          keyframes[variable->name] = track;
          values[variable->name] = {variable->value[0], variable->value[1], variable->value[2], variable->value[3]};
          return false;
        });
      }
      components.push_back({{"name", (*it)->name}, {"node", (*it)->instance_id}, {"inputs", inputs}, {"outputs", outputs},
                            {"links", links}, {"keyframes", keyframes}, {"values", values}});
    }
  }
  probe["components"] = components;
  std::vector<int32_t> selected;
  if (UI::NodeEditor* editor = ui_node_editor()) selected.assign(editor->selected_ids.begin(), editor->selected_ids.end());
  std::sort(selected.begin(), selected.end());
  probe["selected"] = selected;
  return probe;
}

// Opens a window that starts closed (the managers, the render debug windows).
void OpenWindow(const std::string& title) {
  if (bool* open = ui_window_open_flag(title.c_str())) *open = true;
}

// The editor window the scenario works in, over the whole display.
void FrontWindow(const DriverState& state) {
  if (state.frames < 5) {
    for (const DriverState::Placement& placement : state.placements) OpenWindow(placement.title);
    if (!state.front_window.empty()) OpenWindow(state.front_window);
  }
  for (const DriverState::Placement& placement : state.placements) {
    ImGui::SetWindowPos(placement.title.c_str(), placement.pos, ImGuiCond_Always);
    ImGui::SetWindowSize(placement.title.c_str(), placement.size, ImGuiCond_Always);
    ImGui::SetWindowCollapsed(placement.title.c_str(), false, ImGuiCond_Always);
    if (state.frames < 5) ImGui::SetWindowFocus(placement.title.c_str());
  }
  if (state.front_window.empty()) return;
  const char* title = state.front_window.c_str();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float menu_bar = ImGui::GetFrameHeight();
  ImGui::SetWindowPos(title, ImVec2(viewport->Pos.x, viewport->Pos.y + menu_bar), ImGuiCond_Always);
  ImGui::SetWindowSize(title, ImVec2(viewport->Size.x, viewport->Size.y - menu_bar), ImGuiCond_Always);
  ImGui::SetWindowCollapsed(title, false, ImGuiCond_Always);
  if (state.frames < 5) ImGui::SetWindowFocus(title);
}

// The driver's canvas: two nodes and a link, in a context of its own so the editor's
// default canvas context is left as start-up made it.
nlohmann::json DriverCanvas(DriverState& state) {
  nlohmann::json probe = nlohmann::json::object();
  if (!NodeCanvas::IsInitialized()) return probe;
  NodeCanvasContext* previous = NodeCanvas::GetCurrentContext();
  if (!state.canvas) {
    state.canvas = NodeCanvas::CreateContext();
    NodeCanvas::SetCurrentContext(state.canvas);
    NodeCanvas::SetNodePos(1, 40, 60);
    NodeCanvas::SetNodePos(2, 420, 120);
    NodeCanvas::SetNodePos(3, 420, 300);
  }
  NodeCanvas::SetCurrentContext(state.canvas);
  ImGui::SetNextWindowPos(ImVec2(400, 40), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(800, 480), ImGuiCond_Always);
  ImGui::Begin("Driver canvas");
  NodeCanvas::BeginCanvas();
  NodeCanvas::BeginNode(1);
  NodeCanvas::BeginTitleBar();
  ImGui::TextUnformatted("First");
  NodeCanvas::EndTitleBar();
  NodeCanvas::BeginPin(11, NodeCanvasPinKind::Output);
  ImGui::TextUnformatted("out");
  NodeCanvas::EndPin();
  ImGui::PushItemWidth(120);
  UI::InputText("Name", &state.canvas_text);
  ImGui::PopItemWidth();
  NodeCanvas::EndNode();
  NodeCanvas::BeginNode(2);
  NodeCanvas::BeginTitleBar();
  ImGui::TextUnformatted("Second");
  NodeCanvas::EndTitleBar();
  NodeCanvas::BeginPin(20, NodeCanvasPinKind::Input);
  ImGui::TextUnformatted("in");
  NodeCanvas::EndPin();
  NodeCanvas::EndNode();
  NodeCanvas::BeginNode(3);
  NodeCanvas::BeginTitleBar();
  ImGui::TextUnformatted("Third");
  NodeCanvas::EndTitleBar();
  NodeCanvas::BeginPin(30, NodeCanvasPinKind::Input);
  ImGui::TextUnformatted("free");
  NodeCanvas::EndPin();
  NodeCanvas::EndNode();
  NodeCanvas::AddLink(1, 11, 20);
  NodeCanvas::EndCanvas();
  NodeCanvas::ApplyWheelZoom();
  ImGui::End();
  int start = 0, end = 0;
  if (NodeCanvas::IsLinkStarted(&start)) ++state.links_started[start];
  if (NodeCanvas::IsLinkCreated(&start, &end)) state.links_created.push_back({start, end});

  probe = DrawnCanvas();
  NodeCanvas::SetCurrentContext(previous);
  return probe;
}

// The probe of this frame, written to a temporary file and renamed over the probe, so
// readers never see half a file.
void WriteProbe(const DriverState& state, const nlohmann::json& probe) {
  const fs::path temporary = state.scratch / "ui_probe.json.tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << probe.dump(2) << "\n";
    if (!out) return fail("cannot write " + temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, state.scratch / "ui_probe.json", ec);
  if (ec) fail("cannot replace the probe: " + ec.message());
}

// A slow frame (--frame-time): the input of the time slept waits for the next frame.
void SleepOutFrame(DriverState& state) {
  if (state.frame_time.count() > 0) std::this_thread::sleep_until(state.frame_end + state.frame_time);
  state.frame_end = std::chrono::steady_clock::now();
}

// The driver's own window, then the probe of this frame.
void EditorFrame(DriverState& state) {
  TakeBackupRequest(state.scratch);
  ui_set_item_recorder(&state.recorder);
  const nlohmann::json node_editor = NodeEditorCanvas();
  FrontWindow(state);
  nlohmann::json canvas = nlohmann::json::object();
  if (!state.editor_only) {
    ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(320, 160), ImGuiCond_Always);
    ImGui::Begin("Driver");
    if (UI::Button("Click")) ++state.clicks;
    UI::InputText("Text", &state.text);
    ImGui::End();
    canvas = DriverCanvas(state);
  }
  ++state.frames;

  const ImGuiIO& io = ImGui::GetIO();
  for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
    if (ImGui::IsKeyPressed(key, false)) {
      ++state.key_presses[key];
      state.last_press_frame[key] = state.frames;
    }
    if (ImGui::IsKeyReleased(key)) {
      ++state.key_releases[key];
      state.last_release_frame[key] = state.frames;
    }
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ++state.button_presses;
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) ++state.button_releases;
  if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) ++state.double_clicks;
  nlohmann::json probe;
  probe["frame"] = state.frames;
  probe["mouse"] = nlohmann::json::array({io.MousePos.x, io.MousePos.y});
  nlohmann::json keys = nlohmann::json::array();
  for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
    if (io.KeysDown[key]) keys.push_back(key);
  }
  probe["keys_down"] = keys;
  probe["text_input"] = io.WantTextInput;
  probe["hovered_window"] = GImGui->HoveredWindow ? GImGui->HoveredWindow->Name : "";
  nlohmann::json windows = nlohmann::json::object();
  nlohmann::json collapsed = nlohmann::json::array();
  for (ImGuiWindow* window : GImGui->Windows) {
    if (!window->Active) continue;
    windows[window->Name] = nlohmann::json::array({window->Pos.x, window->Pos.y, window->Size.x, window->Size.y});
    if (window->Collapsed) collapsed.push_back(window->Name);
  }
  probe["windows"] = windows;
  probe["collapsed"] = collapsed;
  probe["display"] = nlohmann::json::array({io.DisplaySize.x, io.DisplaySize.y});
  nlohmann::json items = nlohmann::json::array();
  for (const UiRecordedItem& item : state.recorder.Items()) {
    items.push_back({{"path", item.path}, {"rect", Rect(item.min, item.max)}, {"hovered", item.hovered},
                     {"active", item.active}});
  }
  probe["items"] = items;
  auto by_key = [](const std::map<int, int>& counts) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [code, count] : counts) object[std::to_string(code)] = count;
    return object;
  };
  probe["input"] = {{"key_presses", by_key(state.key_presses)},
                    {"key_releases", by_key(state.key_releases)},
                    {"last_press_frame", by_key(state.last_press_frame)},
                    {"last_release_frame", by_key(state.last_release_frame)},
                    {"button_presses", state.button_presses},
                    {"button_releases", state.button_releases},
                    {"double_clicks", state.double_clicks}};
  probe["canvas"] = canvas;
  probe["canvas"]["links_started"] = by_key(state.links_started);
  probe["canvas"]["links_created"] = state.links_created;
  probe["node_editor"] = node_editor;
  const ViewportRect& viewport = ui_viewport_input().image;
  probe["renderer_viewport"] = {viewport.x, viewport.y, viewport.width, viewport.height};
  const System::Timer::TimerState& timer = System::Timer::timerState();
  probe["state"] = {{"paused", timer.hold != 0}, {"timer", timer.last_sample}, {"clicks", state.clicks},
                    {"text", state.text}, {"canvas_text", state.canvas_text},
                    {"timeline_frame", Sequencer::DisplayFrame},
                    {"export_variables", Sequencer::ExportVariables}};
  state.recorder.Clear();
  WriteProbe(state, probe);
  SleepOutFrame(state);
}

// A player frame, about to be presented: the probe holds the frames so far and the last
// one's time.
void PlayerFrame(DriverState& state) {
  ++state.frames;
  WriteProbe(state, {{"frame", state.frames}, {"time", state.player_time}});
  SleepOutFrame(state);
}

// The frame about to be presented, copied back and written as a PNG.
bool SaveFrame(const fs::path& path) {
  const uint32_t width = static_cast<uint32_t>(SwapchainWindow.width);
  const uint32_t height = static_cast<uint32_t>(SwapchainWindow.height);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  eglutCopySwapchainImage(pixels.data());
  return imgSavePNG(path.string(), pixels.data(), width, height);
}

// The frame the loop ends with; and, when a test asks for one (DIR/frame_request.txt
// naming a file relative to DIR), the next frame, the request removed once written.
void FrameReady(DriverState& state) {
  const fs::path request = state.scratch / "frame_request.txt";
  std::error_code ec;
  if (fs::exists(request, ec)) {
    std::ifstream in(request);
    std::string name;
    std::getline(in, name);
    in.close();
    if (!name.empty()) {
      fs::create_directories((state.scratch / name).parent_path(), ec);
      if (!SaveFrame(state.scratch / name)) fail("cannot write " + name);
    }
    fs::remove(request, ec);
  }
  if (QuitRequested && !SaveFrame(state.scratch / "last_frame.png")) fail("cannot write last_frame.png");
}

}  // namespace

int main(int argc, char** argv) {
  DriverState state;
  std::vector<fs::path> projects;
  int window_width = 1280, window_height = 720;
  int render_width = 320, render_height = 180;
  bool no_timed_layout_saves = false;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--editor-only" || option == "--player" || option == "--backup-rounds") {
      // The options without a value.
      (option == "--player" ? state.player : option == "--backup-rounds" ? BackupRounds : state.editor_only) = true;
      --i;
      continue;
    }
    if (option == "--end-as-gpu-busy" || option == "--no-timed-layout-saves") {
      (option == "--end-as-gpu-busy" ? StartupHooks.end_as_gpu_busy : no_timed_layout_saves) = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      state.scratch.clear();
      break;
    }
    if (option == "--scratch") {
      state.scratch = argv[i + 1];
    } else if (option == "--project") {
      projects.emplace_back(argv[i + 1]);
    } else if (option == "--hold-save") {
      HeldSaveName = argv[i + 1];
    } else if (option == "--front-window") {
      state.front_window = argv[i + 1];
    } else if (option == "--window-size") {
      if (std::sscanf(argv[i + 1], "%dx%d", &window_width, &window_height) != 2 || window_width < 320 ||
          window_height < 180) {
        state.scratch.clear();
        break;
      }
    } else if (option == "--render-size") {
      if (std::sscanf(argv[i + 1], "%dx%d", &render_width, &render_height) != 2 || render_width < 16 ||
          render_height < 16 || render_width > 3840 || render_height > 2160) {
        state.scratch.clear();
        break;
      }
    } else if (option == "--frame-time") {
      int milliseconds = 0;
      if (std::sscanf(argv[i + 1], "%d", &milliseconds) != 1 || milliseconds < 0 || milliseconds > 10000) {
        state.scratch.clear();
        break;
      }
      state.frame_time = std::chrono::milliseconds(milliseconds);
    } else if (option == "--place-window") {
      DriverState::Placement placement;
      if (!ParsePlacement(argv[i + 1], placement)) {
        state.scratch.clear();
        break;
      }
      state.placements.push_back(placement);
    } else {
      state.scratch.clear();
      break;
    }
  }
  if (state.scratch.empty() || projects.empty()) {
    std::fprintf(stderr, "usage: solvane_editor_driver --scratch DIR --project FOLDER [--project FOLDER ...] "
                 "[--front-window TITLE] [--place-window TITLE@X,Y,W,H ...] [--window-size WxH] "
                 "[--render-size WxH] [--frame-time MS] [--editor-only] [--player] [--hold-save NAME] "
                 "[--backup-rounds] [--end-as-gpu-busy] [--no-timed-layout-saves]\n");
    return 2;
  }
  std::vector<std::string> names;
  const std::string error = testsupport::prepare_program_scratch(state.scratch, projects, names);
  if (!error.empty()) {
    fail(error);
    return 2;
  }
  state.scratch = fs::absolute(state.scratch);
  if (chdir(state.scratch.c_str()) != 0) {
    fail("cannot enter " + state.scratch.string());
    return 2;
  }
  const char* layer = testsupport::validation_layer();
  if (!layer) {
    fail("the Khronos validation layer is not installed");
    return 2;
  }
  EglutDeviceOptions.layers = {layer};
  ValidationLog.echo_prefix = "editor_driver";
  EglutDeviceOptions.debug_callback = testsupport::log_program_validation_errors;
  EglutDeviceOptions.debug_user_data = &ValidationLog;
  EglutDeviceOptions.synchronization_validation = true;

  StartupHooks.window_width = window_width;
  StartupHooks.window_height = window_height;
  StartupHooks.render_width = render_width;
  StartupHooks.render_height = render_height;
  StartupHooks.editor_frame = [&] { EditorFrame(state); };
  StartupHooks.frame_ready = [&] {
    FrameReady(state);
    if (state.player) PlayerFrame(state);
  };
  StartupHooks.frame_rendered = [&](float time) { state.player_time = time; };
  // The library's context exists by then, and its first frame (which reads the layout
  // file) is still to come.
  if (no_timed_layout_saves)
    StartupHooks.before_main_loop = [] {
      if (ImGui::GetCurrentContext()) ImGui::GetIO().IniSavingRate = FLT_MAX;
    };
  testsupport::HookScope<SystemHookTable> save_hold(SystemHooks());
  if (!HeldSaveName.empty()) save_hold.set(&SystemHookTable::file_write_before_rename, HoldSave);
  if (BackupRounds) backups_set_clocks_for_tests(backup_process_clock, backup_wall_clock);

  std::vector<std::string> arguments{"solvane"};
  if (!state.player) arguments.push_back("-ui");
  for (const std::string& name : names) arguments.insert(arguments.end(), {"-project", name});
  const char* shared_cache = std::getenv("SOLVANE_TEST_SHADER_CACHE");
  const std::string cache = shared_cache ? shared_cache : "shader_cache";
  arguments.insert(arguments.end(), {"-assets", "assets/", "-shader_tmp", cache, "-win"});
  std::vector<char*> program_argv;
  for (std::string& argument : arguments) program_argv.push_back(argument.data());
  program_argv.push_back(nullptr);

  const int code = solvane_main(static_cast<int>(arguments.size()), program_argv.data());
  ui_set_item_recorder(nullptr);
  if (const std::string errors = ValidationLog.Summary(); !errors.empty()) fail(errors);
  std::fflush(stdout);
  if (!Failures.empty()) return 2;
  return code;
}
