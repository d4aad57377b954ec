#include "editor/ui.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>

std::vector<std::string>* DroppedFileList = nullptr;

// The editor modules do not exist yet: set-up registers nothing.
void uiSetup() {}

// Stands in for the editor's windows until they exist: only opens the user interface's
// frame, so the frame loop has draw data to render.
void ui_draw_frame() {
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
}
