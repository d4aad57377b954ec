#include "editor/editor_windows.h"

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

bool ui_begin_editor_window(const char* title, bool* open, ImGuiWindowFlags flags) {
  ImGui::SetNextWindowPos(editor_window_first_use_pos(title), ImGuiCond_FirstUseEver);
  const bool visible = ImGui::Begin(title, open, flags);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("##window");
  return visible;
}
