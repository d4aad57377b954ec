/*
 * Builds the window anew each frame from the store: each category's buttons come from a copy of
 * its list, while a delete edits the store's own list and shows on the next frame.
 */
#include "editor/managers/snippet_manager.h"

#include <imgui.h>

#include <cstddef>
#include <vector>

#include "editor/canvas/node_editor.h"
#include "editor/canvas/snippet_store.h"
#include "editor/editor_windows.h"
#include "editor/ui_items.h"

namespace {

constexpr const char* kWindowTitle = "Snippet Manager";

}  // namespace

void ui_draw_snippet_manager(SnippetStore* store, bool* open) {
  ui_load_snippets(store);
  if (open && !*open) return;
  // The window has been begun by here, so this exit must still call End; the return above comes
  // before that and must not.
  if (!ui_begin_editor_window(kWindowTitle, open) || !store) {
    ImGui::End();
    return;
  }
  ImGui::BeginChild("Snippets");
  if (UI::Button("Save")) ui_save_snippets(*store);
  for (int category = 0; category < kSnippetCategoryCount; ++category) {
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(static_cast<float>(category) / 1.75f, 0.4f, 0.5f, r, g, b);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(r, g, b, 0.4f));
    ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(r, g, b, 0.8f));
    if (UI::CollapsingHeader(ui_snippet_category_name(category), ImGuiTreeNodeFlags_DefaultOpen)) {
      // A copy: a paste may run code that reads the store, and a delete changes the list.
      const std::vector<Snippet> list = store->lists[category];
      for (size_t i = 0; i < list.size(); ++i) {
        // The index as id keeps snippets with equal descriptions apart.
        ImGui::PushID(static_cast<int>(i));
        if (UI::Button(list[i].description.c_str())) ui_paste_snippet(list[i], ui_node_editor());
        ImGui::SameLine();
        const bool deleted = UI::Button("##Delete");
        ImGui::PopID();
        if (deleted) {
          std::vector<Snippet>& live = store->lists[category];
          if (i < live.size()) live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
          // The erase shifts the live list against the copy: with 1 of three gone, old 2 is now 1.
          // Going on would pair wrong indexes.
          break;
        }
      }
    }
    ImGui::PopStyleColor(2);
  }
  ImGui::EndChild();
  ImGui::End();
}
