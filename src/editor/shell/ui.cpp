#include "editor/shell/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cstring>
#include <iterator>

#include "editor/canvas/node_canvas.h"
#include "editor/canvas/node_editor.h"
#include "editor/canvas/node_toolbox.h"
#include "editor/canvas/snippet_store.h"
#include "editor/debug/event_log_window.h"
#include "editor/debug/gpu_queries_window.h"
#include "editor/debug/render_debug_passes.h"
#include "editor/debug/render_debug_windows.h"
#include "editor/editor_windows.h"
#include "editor/files/exit_saves.h"
#include "editor/files/save_prompt.h"
#include "editor/properties/component_variables_window.h"
#include "editor/properties/shader_editor.h"
#include "editor/managers/graph_tree_manager.h"
#include "editor/managers/resource_manager.h"
#include "editor/managers/snippet_manager.h"
#include "editor/shell/ui_input_queue.h"
#include "editor/shell/ui_shell.h"
#include "editor/ui_fonts.h"
#include "editor/ui_items.h"
#include "editor/ui_state.h"
#include "editor/viewport/renderer_window.h"
#include "editor/window_layout.h"
#include "engine/api/grd_context.h"
#include "engine/core/project_context.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "system/log.h"
#include "system/timer.h"
#include "timeline/music.h"
#include "timeline/sequencer.h"
#include "timeline/sequencer_window.h"

namespace {

void (*WindowProbe)(const char* title) = nullptr;

// The editor's long-lived objects besides those with headers of their own.
UI::NodeEditor* TheNodeEditor = nullptr;
RendererWindowState* TheRendererWindowState = nullptr;
GradientManagerState* TheGradientManagerState = nullptr;
SnippetStore* TheSnippetStore = nullptr;
// What the viewport asked of the scene in the last editor frame.
ViewportFrameInput LastViewportInput;
ResourceManagerState* TheResourceManagerState = nullptr;
UI::GraphTreeManager* TheGraphTreeManager = nullptr;

bool editor_objects_exist() { return EventLogWindow != nullptr; }

void create_editor_objects() {
  if (editor_objects_exist()) return;
  EventLogWindow = new EventLog::Window();
  TheNodeEditor = new UI::NodeEditor();
  DroppedFileList = new std::vector<std::string>();
  TheRendererWindowState = new RendererWindowState();
  ShaderEditor = new ShaderEditorState();
  TheGradientManagerState = new GradientManagerState();
  TheResourceManagerState = new ResourceManagerState();
  TheSnippetStore = new SnippetStore();
  TheNodeEditor->snippet_store = TheSnippetStore;
  TheGraphTreeManager = new UI::GraphTreeManager();
}

void probe(const char* title) {
  if (WindowProbe) WindowProbe(title);
}

// The windows with a close button, each with its "Windows" menu item and open flag: the
// four items of old first, with their texts and shortcut texts, then the others in the
// frame's order, so that every window closed by its close button can be opened again.
struct ClosableWindow {
  const char* title;
  const char* item;
  const char* shortcut;
  bool* (*flag)();
};

constexpr ClosableWindow kClosableWindows[] = {
    {"Event log", "Logger", "CTRL+L", [] { return &EditorUiState.show_logger; }},
    {"GPUQueries", "GPU Queries", "CTRL+G", [] { return &EditorUiState.show_gpu_queries; }},
    {"Graph Render Passes", "Graph Processing Debug", nullptr, [] { return &EditorUiState.show_graph_processing; }},
    {"Help", "Help Window", nullptr, [] { return &EditorUiState.show_help; }},
    {"Deferred", "Deferred", nullptr, [] { return &EditorUiState.show_deferred; }},
    {"Texture Debug", "Texture Debug", nullptr, [] { return &EditorUiState.show_texture_debug; }},
    {"Gradient Manager", "Gradient Manager", nullptr, [] { return &TheGradientManagerState->open; }},
    {"Resource Manager", "Resource Manager", nullptr, [] { return &EditorUiState.show_resource_manager; }},
    {"Snippet Manager", "Snippet Manager", nullptr, [] { return &EditorUiState.show_snippet_manager; }},
    {"Graph Tree Manager", "Graph Tree Manager", nullptr, [] { return &EditorUiState.show_graph_tree_manager; }},
    {"Sequencer", "Sequencer", nullptr, [] { return &EditorUiState.show_sequencer; }},
};
constexpr int kMenuItemsOfOld = 4;

void draw_windows_menu() {
  if (!ImGui::BeginMainMenuBar()) return;
  const bool open = ImGui::BeginMenu("Windows");
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("Windows");
  if (open) {
    for (int i = 0; i < static_cast<int>(std::size(kClosableWindows)); ++i) {
      if (i == kMenuItemsOfOld) ImGui::Separator();
      const ClosableWindow& window = kClosableWindows[i];
      UI::MenuItem(window.item, window.shortcut, window.flag());
    }
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

void draw_windows(ProjectContext* frame_project) {
  UiState& ui = EditorUiState;
  if (ui.show_deferred) {
    probe("Deferred");
    ui_draw_deferred_window(&ui.show_deferred);
  }
  if (ui.show_texture_debug) {
    probe("Texture Debug");
    ui_draw_texture_debug_window(&ui.show_texture_debug);
  }
  if (TheGradientManagerState->open) {
    probe("Gradient Manager");
    ui_draw_gradient_manager(TheGradientManagerState);
  }
  // A file dropped on the editor is imported by the resource manager: it opens for it.
  if (!DroppedFileList->empty()) ui.show_resource_manager = true;
  if (ui.show_resource_manager) probe("Resource Manager");
  ui_draw_resource_manager(TheResourceManagerState, &ui.show_resource_manager);
  if (ui.show_logger) {
    probe("Event log");
    EventLog::Draw(*EventLogWindow, &ui.show_logger);
  }
  probe("Simple node editor");
  TheNodeEditor->Draw();
  probe("Node Configuration Editor");
  ui_draw_node_configuration_editor();
  probe("Graph Node Toolbox");
  ui_draw_node_toolbox();
  if (ui.show_snippet_manager) probe("Snippet Manager");
  ui_draw_snippet_manager(TheSnippetStore, &ui.show_snippet_manager);
  if (ui.show_graph_tree_manager) {
    probe("Graph Tree Manager");
    TheGraphTreeManager->Draw(&ui.show_graph_tree_manager);
  }
  if (ui.show_graph_processing) {
    probe("Graph Render Passes");
    ui_draw_graph_render_passes(&ui.show_graph_processing);
  }
  if (ui.show_help) {
    probe("Help");
    ui_draw_help(&ui.show_help);
  }
  if (ui.show_gpu_queries) {
    probe("GPUQueries");
    ui_draw_gpu_queries(&ui.show_gpu_queries);
  }
  {
    // The viewport shows the frame's project unless the timeline previews its selection.
    ProjectContext* timeline_project = CurrentProject;
    if (!Sequencer::PreviewSelectedProject) ProjectContext::MakeCurrent(frame_project);
    probe("Renderer");
    LastViewportInput = ui_draw_renderer_window(TheRendererWindowState);
    ProjectContext::MakeCurrent(timeline_project);
  }
  probe("Shader Editor");
  ui_draw_shader_editor(*ShaderEditor);
  // Called closed too: the timeline settles its frame in every editor frame.
  if (ui.show_sequencer) probe("Sequencer");
  SequencerWindow(&Sequencer::GetSequence(), "Sequencer", &ui.show_sequencer);
}

}  // namespace

UI::NodeEditor* ui_node_editor() { return TheNodeEditor; }

GradientManagerState* ui_gradient_manager_state() { return TheGradientManagerState; }

bool* ui_window_open_flag(const char* title) {
  if (!editor_objects_exist()) return nullptr;
  for (const ClosableWindow& window : kClosableWindows) {
    if (std::strcmp(window.title, title) == 0) return window.flag();
  }
  return nullptr;
}

// The exit saves are registered once however often the window is opened in one process;
// the editor objects are made once and kept.
void uiSetup() {
  // The state file first: its exit save is registered before the project files'.
  if (app_is_editor()) ui_load_cvar_status();
  exit_callbacks_add_once(ui_save_graph_status);
  exit_callbacks_add_once(ui_layout_save_at_exit);
  if (!app_is_editor()) return;
  LOG_INFO_AT("uiSetup", "Initialize UI Modules...");
  create_editor_objects();
  if (ImGui::GetCurrentContext()) {
    // The canvas's nested context shares this context's font atlas; node 1 of its default
    // context starts at (1600, 1600).
    NodeCanvas::Initialize();
    NodeCanvas::SetNodePos(1, 1600.0f, 1600.0f);
    ui_setup_fonts();
    // Before the layout file is read: its section of tiled windows.
    ui_layout_install();
    ui_layout_load_file();
  }
  // Without a device (tests of the editor's state) the "Deferred" window builds it at
  // its first preview instead.
  if (GFXAPI::GetDeviceContext()->entry_points_loaded) renderDebugSetupDecodeNormals();
}

const ViewportFrameInput& ui_draw_editor() {
  LastViewportInput = ViewportFrameInput{};
  if (!editor_objects_exist()) {
    save_prompt_draw();
    return LastViewportInput;
  }
  ImFont* font = ui_fonts().default_font;
  if (font) ImGui::PushFont(font);
  ui_shell_keys();

  ProjectContext* frame_project = CurrentProject;
  if (ProjectContext* timeline_project = Sequencer::GetCurrentProject()) ProjectContext::MakeCurrent(timeline_project);

  draw_windows_menu();
  ui_shell_window_keys();
  draw_windows(frame_project);

  if (font) ImGui::PopFont();
  ProjectContext::MakeCurrent(frame_project);
  save_prompt_draw();
  return LastViewportInput;
}

void ui_set_window_probe_for_tests(void (*probe)(const char* title)) { WindowProbe = probe; }

const ViewportFrameInput& ui_draw_frame() {
  ui_layout_load_pending();
  ui_input_new_frame();
  ui_layout_save_when_wanted();
  return ui_draw_editor();
}

const ViewportFrameInput& ui_viewport_input() { return LastViewportInput; }

bool ui_needs_frames() {
  if (!DroppedFileList || !ImGui::GetCurrentContext()) return false;
  const bool timer_runs = System::Timer::timerState().hold == 0;
  const bool music_plays = Sequencer::AudioLoaded && !Sequencer::AudioPaused;
  const ImGuiIO& io = ImGui::GetIO();
  return timer_runs || music_plays || ui_input_queue().Pending() > 0 || ui_input_held() || io.WantTextInput ||
         ImGui::IsAnyItemActive() || ImGui::GetDragDropPayload() != nullptr || !DroppedFileList->empty();
}
