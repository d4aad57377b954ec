#include "editor/ui.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <GLFW/glfw3.h>

#include "editor/node_canvas.h"
#include "editor/save_prompt.h"
#include "editor/ui_fonts.h"
#include "editor/ui_keys.h"
#include "engine/core/project/exit_save_guard.h"
#include "engine/core/graph/graph_load.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/project_context.h"
#include "engine/core/resource/resources_file.h"
#include "system/app_state.h"
#include "system/cmdline.h"
#include "system/data_file.h"
#include "timeline/sequencer.h"

std::vector<std::string>* DroppedFileList = nullptr;

void ui_save_graph_status() {
  if (!app_is_editor() || !CurrentProject) return;
  // The node editor does not exist yet, so there are no node positions to copy into the
  // components first: they keep the ones they were loaded with.
  if (exit_save_allowed("graph.json")) SaveGraph(dataGetFullPath(fmt::format("{0}/graph.json", CurrentProject->path)));
  if (exit_save_allowed("resources.json")) SaveResources(dataGetFullPath(CurrentProject->ResourcesPath()));
}

// Set-up of the editor modules built so far: in editor mode the node canvas (its nested
// context shares the new user interface context's font atlas; node 1 of its default
// context starts at (1600, 1600)) and the editor's fonts; and the graph's exit save,
// registered once however often the window is opened in one process (start-up hands the
// graph layout and the save prompt to the lower layers' hooks).
void uiSetup() {
  if (app_is_editor() && ImGui::GetCurrentContext()) {
    NodeCanvas::Initialize();
    NodeCanvas::SetNodePos(1, 1600.0f, 1600.0f);
    ui_setup_fonts();
  }
  for (const ExitCallback& callback : exit_callback_list()) {
    if (auto* target = callback.target<void (*)()>(); target && *target == ui_save_graph_status) return;
  }
  exit_callbacks_add(ui_save_graph_status);
}

// Stands in for the editor's windows until they exist: opens the user interface's frame,
// so the frame loop has draw data to render, and answers the Space key, which pauses and
// resumes the production (the music and the application timer) unless text is typed.
void ui_draw_frame() {
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  if (!ui_text_is_being_typed() && ui_key_pressed_once(GLFW_KEY_SPACE)) {
    Sequencer::TogglePause();
  }
  save_prompt_draw();
}
