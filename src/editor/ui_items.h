#pragma once
// The editor's item wrappers and the item recorder.
// - Editor windows make their items through the wrappers in namespace UI (same
//   arguments and results as the toolkit's own calls). Each wrapper, after the item,
//   tells the installed recorder, when there is one, the item's label path
//   ("Window/child/label": the window names with the toolkit's child-window suffixes
//   removed, then the label as given, "##" part included), its screen rectangle and
//   whether it is hovered and active.
// - The program never installs a recorder (the wrappers then add one pointer test);
//   tests and the editor test driver do, and find items by label, never by pixels.
// - A recorder keeps the items of the frame in progress: Clear it at the frame start
//   (the harness and the driver do). Main thread only.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UiRecordedItem {
  std::string path;
  ImVec2 min;
  ImVec2 max;
  bool hovered = false;
  bool active = false;

  ImVec2 Center() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

class UiItemRecorder {
 public:
  void Clear() { items_.clear(); }
  void Record(std::string_view label);
  // A target drawn by hand rather than made as a toolkit item (a viewport handle): its
  // label in the current window, its screen rectangle and state as the caller gives them.
  void RecordRect(std::string_view label, ImVec2 min, ImVec2 max, bool hovered, bool active);
  const std::vector<UiRecordedItem>& Items() const { return items_; }
  // The first item whose path is the text, or ends with "/" + the text; null if none.
  const UiRecordedItem* Find(std::string_view label) const;
  // Items from `first` on were laid out in a nested context (a node canvas) whose drawing
  // is scaled by `scale` and moved by `offset`: their rectangles become screen rectangles.
  void MapItems(size_t first, float scale, ImVec2 offset);

 private:
  std::vector<UiRecordedItem> items_;
};

// The installed recorder (null: none); the caller keeps it alive while installed.
void ui_set_item_recorder(UiItemRecorder* recorder);
UiItemRecorder* ui_item_recorder();

// "Window/child/label" for a label in the current window.
std::string ui_item_path(std::string_view label);

enum class UiIcon : int32_t;  // ui_fonts.h

namespace UI {

// A button showing the icon role's text (ui_fonts.h) followed by the "##" id, recorded
// under the id alone whatever glyph the font gives it; the tooltip, when given, shows
// while it is hovered.
bool IconButton(UiIcon icon, const char* id, const char* tooltip = nullptr);
bool Button(const char* label, const ImVec2& size = ImVec2(0, 0));
bool SmallButton(const char* label);
bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags = 0);
bool Checkbox(const char* label, bool* value);
bool Selectable(const char* label, bool selected = false, ImGuiSelectableFlags flags = 0,
                const ImVec2& size = ImVec2(0, 0));
bool MenuItem(const char* label, const char* shortcut = nullptr, bool selected = false, bool enabled = true);
bool MenuItem(const char* label, const char* shortcut, bool* selected, bool enabled = true);
bool InputText(const char* label, std::string* text, ImGuiInputTextFlags flags = 0);
bool InputFloat(const char* label, float* value, float step = 0.0f, float step_fast = 0.0f,
                const char* format = "%.3f", ImGuiInputTextFlags flags = 0);
bool InputInt(const char* label, int* value, int step = 1, int step_fast = 100, ImGuiInputTextFlags flags = 0);
bool Combo(const char* label, int* current, const char* const items[], int count, int popup_max_height = -1);
bool BeginCombo(const char* label, const char* preview, ImGuiComboFlags flags = 0);
bool SliderFloat(const char* label, float* value, float min, float max, const char* format = "%.3f",
                 ImGuiSliderFlags flags = 0);
bool SliderInt(const char* label, int* value, int min, int max, const char* format = "%d",
               ImGuiSliderFlags flags = 0);
bool DragFloat(const char* label, float* value, float speed = 1.0f, float min = 0.0f, float max = 0.0f,
               const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool DragInt(const char* label, int* value, float speed = 1.0f, int min = 0, int max = 0, const char* format = "%d",
             ImGuiSliderFlags flags = 0);
bool InputScalar(const char* label, ImGuiDataType type, void* data, const void* step = nullptr,
                 const void* step_fast = nullptr, const char* format = nullptr, ImGuiInputTextFlags flags = 0);
bool InputTextMultiline(const char* label, std::string* text, const ImVec2& size = ImVec2(0, 0),
                        ImGuiInputTextFlags flags = 0);
bool DragFloat2(const char* label, float value[2], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool DragFloat3(const char* label, float value[3], float speed = 1.0f, float min = 0.0f, float max = 0.0f,
                const char* format = "%.3f", ImGuiSliderFlags flags = 0);
bool ColorEdit4(const char* label, float colour[4], ImGuiColorEditFlags flags = 0);
bool TreeNode(const char* label);
bool TreeNodeEx(const char* label, ImGuiTreeNodeFlags flags);
bool CollapsingHeader(const char* label, ImGuiTreeNodeFlags flags = 0);
bool BeginTabItem(const char* label, bool* open = nullptr, ImGuiTabItemFlags flags = 0);

}  // namespace UI
