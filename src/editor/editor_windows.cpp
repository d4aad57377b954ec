#include "editor/editor_windows.h"

#include <imgui_internal.h>

#include <cstring>

#include "editor/ui_items.h"

ImVec2 editor_window_first_use_pos(const char* title) {
  for (int i = 0; i < kEditorWindowCount; ++i) {
    if (std::strcmp(kEditorWindowTitles[i], title) != 0) continue;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float menu_bar = ImGui::GetFrameHeight();
    const float cell_w = viewport->WorkSize.x / 4.0f;
    const float cell_h = (viewport->Size.y - menu_bar) / 4.0f;
    return ImVec2(viewport->Pos.x + cell_w * static_cast<float>(i % 4),
                  viewport->Pos.y + menu_bar + cell_h * static_cast<float>(i / 4));
  }
  return ImVec2(0, 0);
}

ImVec2 editor_window_first_use_size() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  return ImVec2(viewport->WorkSize.x / 4.0f, (viewport->Size.y - ImGui::GetFrameHeight()) / 4.0f);
}

bool ui_begin_editor_window(const char* title, bool* open, ImGuiWindowFlags flags) {
  ImGui::SetNextWindowPos(editor_window_first_use_pos(title), ImGuiCond_FirstUseEver);
  // A window whose content fills it (a child region, a node canvas) has no size of its
  // own to fit, and would first appear a title bar wide and a few pixels high.
  if (!(GImGui->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize)) {
    ImGui::SetNextWindowSize(editor_window_first_use_size(), ImGuiCond_FirstUseEver);
  }
  const bool visible = ImGui::Begin(title, open, flags);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("##window");
  return visible;
}
