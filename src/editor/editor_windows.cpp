/*
 * Wraps ImGui::Begin between the two layout calls; whatever it returns, the caller still owes the
 * matching ImGui::End.
 */
#include "editor/editor_windows.h"

#include "editor/ui_items.h"
#include "editor/window_layout.h"

bool ui_begin_editor_window(const char* title, bool* open, ImGuiWindowFlags flags) {
  ui_layout_place_window(title);
  const bool visible = ImGui::Begin(title, open, flags);
  ui_layout_window_begun(title);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("##window");
  return visible;
}
