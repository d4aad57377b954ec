/*
 * Draws toolkit widgets through thin wrappers and, while a recorder is installed, notes where each
 * one landed and whether it was hovered or active. The wrapper submits the widget first, then the
 * recorder reads the toolkit's last-item state and stores it under a path made of the current
 * window's name and the label. Find later looks an entry up by that path or by its trailing parts.
 * With no recorder installed the wrappers only forward their arguments and results.
 */
#include "editor/ui_items.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <string>

#include "editor/ui_fonts.h"

namespace {

// Not owned: nothing here frees it, so whoever installs a recorder must set null again before
// destroying it. Null turns recording off.
UiItemRecorder* Recorder = nullptr;

// True only for an underscore and eight upper-case hex digits: "_0A1B2C3D" passes, "_0a1b2c3d"
// does not.
bool IsChildSuffix(std::string_view text) {
  if (text.size() != 9 || text[0] != '_') return false;
  for (char c : text.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Records the last item under the label when a recorder is installed; passes the
// item's result through.
bool Note(const char* label, bool result) {
  // The widget call is this function's argument, so it has already run and is still the toolkit's
  // last item here.
  if (Recorder) Recorder->Record(label);
  return result;
}

}  // namespace

void ui_set_item_recorder(UiItemRecorder* recorder) { Recorder = recorder; }

UiItemRecorder* ui_item_recorder() { return Recorder; }

std::string ui_item_path(std::string_view label) {
  std::string path;
  // The read-only accessor does not mark the window as used, so asking for a path cannot make the
  // toolkit's fallback window appear. Outside any window the path is the bare label.
  if (ImGuiWindow* window = ImGui::GetCurrentWindowRead()) {
    // Child windows are named "Parent/child_XXXXXXXX" (the id in hex): the suffixes go.
    const std::string_view name = window->Name;
    size_t start = 0;
    bool first = true;
    // With label "Add", "Main/list_0A1B2C3D" (18 characters) gives "Main", then "list"; start
    // becomes 19, the loop ends and the result is "Main/list/Add".
    while (start <= name.size()) {
      size_t end = name.find('/', start);
      if (end == std::string_view::npos) end = name.size();
      std::string_view part = name.substr(start, end - start);
      // The first part is a top-level window's own name and stays whole even if it ends like a
      // suffix. A part that is nothing but a suffix also stays, so no part is emptied.
      if (!first && part.size() > 9 && IsChildSuffix(part.substr(part.size() - 9))) part.remove_suffix(9);
      if (!first) path += '/';
      path += part;
      first = false;
      start = end + 1;
    }
    path += '/';
  }
  path += label;
  return path;
}

// Must run before another item is submitted, since the rectangle and flags come from the last one.
// Repeated labels are appended, not merged.
void UiItemRecorder::Record(std::string_view label) {
  UiRecordedItem item;
  item.path = ui_item_path(label);
  item.min = ImGui::GetItemRectMin();
  item.max = ImGui::GetItemRectMax();
  item.hovered = ImGui::IsItemHovered();
  item.active = ImGui::IsItemActive();
  items_.push_back(std::move(item));
}

// Takes the rectangle and flags from the caller instead of the last item; the path still depends
// on the current window.
void UiItemRecorder::RecordRect(std::string_view label, ImVec2 min, ImVec2 max, bool hovered, bool active) {
  UiRecordedItem item;
  item.path = ui_item_path(label);
  item.min = min;
  item.max = max;
  item.hovered = hovered;
  item.active = active;
  items_.push_back(std::move(item));
}

// Scales first, then shifts: (10, 20) with scale 2 and offset (100, 50) becomes (120, 90). Items
// before `first` stay put, and a second call over the same items compounds the mapping.
void UiItemRecorder::MapItems(size_t first, float scale, ImVec2 offset) {
  for (size_t i = first; i < items_.size(); ++i) {
    UiRecordedItem& item = items_[i];
    item.min = ImVec2(item.min.x * scale + offset.x, item.min.y * scale + offset.y);
    item.max = ImVec2(item.max.x * scale + offset.x, item.max.y * scale + offset.y);
  }
}

// The earliest recorded match wins. The result points into items_, so use it before the list
// changes.
const UiRecordedItem* UiItemRecorder::Find(std::string_view label) const {
  for (const UiRecordedItem& item : items_) {
    const std::string_view path = item.path;
    if (path == label) return &item;
    // Matches whole trailing parts only: "Add" finds "Main/Add", where index 8 - 3 - 1 = 4 is the
    // slash, but "dd" does not. The strict size test keeps that index from wrapping below zero.
    if (path.size() > label.size() && path.substr(path.size() - label.size()) == label &&
        path[path.size() - label.size() - 1] == '/')
      return &item;
  }
  return nullptr;
}

namespace UI {

bool IconButton(UiIcon icon, const char* id, const char* tooltip) {
  const std::string label = std::string(ui_icon(icon)) + id;
  const bool pressed = ImGui::Button(label.c_str());
  // Recorded under the id alone, so the path stays the same whichever icon font or text label is
  // in use.
  if (Recorder) Recorder->Record(id);
  if (tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
  return pressed;
}

bool Button(const char* label, const ImVec2& size) { return Note(label, ImGui::Button(label, size)); }

bool SmallButton(const char* label) { return Note(label, ImGui::SmallButton(label)); }

bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags) {
  return Note(id, ImGui::InvisibleButton(id, size, flags));
}

bool Checkbox(const char* label, bool* value) { return Note(label, ImGui::Checkbox(label, value)); }

bool Selectable(const char* label, bool selected, ImGuiSelectableFlags flags, const ImVec2& size) {
  return Note(label, ImGui::Selectable(label, selected, flags, size));
}

bool MenuItem(const char* label, const char* shortcut, bool selected, bool enabled) {
  return Note(label, ImGui::MenuItem(label, shortcut, selected, enabled));
}

bool MenuItem(const char* label, const char* shortcut, bool* selected, bool enabled) {
  return Note(label, ImGui::MenuItem(label, shortcut, selected, enabled));
}

bool InputText(const char* label, std::string* text, ImGuiInputTextFlags flags) {
  return Note(label, ImGui::InputText(label, text, flags));
}

bool InputFloat(const char* label, float* value, float step, float step_fast, const char* format,
                ImGuiInputTextFlags flags) {
  return Note(label, ImGui::InputFloat(label, value, step, step_fast, format, flags));
}

bool InputInt(const char* label, int* value, int step, int step_fast, ImGuiInputTextFlags flags) {
  return Note(label, ImGui::InputInt(label, value, step, step_fast, flags));
}

bool Combo(const char* label, int* current, const char* const items[], int count, int popup_max_height) {
  return Note(label, ImGui::Combo(label, current, items, count, popup_max_height));
}

// When this returns true the caller still owes the toolkit's EndCombo; the wrapper does not close
// it.
bool BeginCombo(const char* label, const char* preview, ImGuiComboFlags flags) {
  return Note(label, ImGui::BeginCombo(label, preview, flags));
}

bool SliderFloat(const char* label, float* value, float min, float max, const char* format, ImGuiSliderFlags flags) {
  return Note(label, ImGui::SliderFloat(label, value, min, max, format, flags));
}

bool SliderInt(const char* label, int* value, int min, int max, const char* format, ImGuiSliderFlags flags) {
  return Note(label, ImGui::SliderInt(label, value, min, max, format, flags));
}

// The toolkit applies no limits when min is not below max.
bool DragFloat(const char* label, float* value, float speed, float min, float max, const char* format,
               ImGuiSliderFlags flags) {
  return Note(label, ImGui::DragFloat(label, value, speed, min, max, format, flags));
}

bool DragInt(const char* label, int* value, float speed, int min, int max, const char* format,
             ImGuiSliderFlags flags) {
  return Note(label, ImGui::DragInt(label, value, speed, min, max, format, flags));
}

bool InputScalar(const char* label, ImGuiDataType type, void* data, const void* step, const void* step_fast,
                 const char* format, ImGuiInputTextFlags flags) {
  return Note(label, ImGui::InputScalar(label, type, data, step, step_fast, format, flags));
}

bool InputTextMultiline(const char* label, std::string* text, const ImVec2& size, ImGuiInputTextFlags flags) {
  return Note(label, ImGui::InputTextMultiline(label, text, size, flags));
}

bool DragFloat2(const char* label, float value[2], float speed, float min, float max, const char* format,
                ImGuiSliderFlags flags) {
  return Note(label, ImGui::DragFloat2(label, value, speed, min, max, format, flags));
}

bool DragFloat3(const char* label, float value[3], float speed, float min, float max, const char* format,
                ImGuiSliderFlags flags) {
  return Note(label, ImGui::DragFloat3(label, value, speed, min, max, format, flags));
}

bool ColorEdit4(const char* label, float colour[4], ImGuiColorEditFlags flags) {
  return Note(label, ImGui::ColorEdit4(label, colour, flags));
}

// An open node must be closed by the caller with the toolkit's TreePop.
bool TreeNode(const char* label) { return Note(label, ImGui::TreeNode(label)); }

bool TreeNodeEx(const char* label, ImGuiTreeNodeFlags flags) { return Note(label, ImGui::TreeNodeEx(label, flags)); }

bool CollapsingHeader(const char* label, ImGuiTreeNodeFlags flags) {
  return Note(label, ImGui::CollapsingHeader(label, flags));
}

bool BeginTabItem(const char* label, bool* open, ImGuiTabItemFlags flags) {
  return Note(label, ImGui::BeginTabItem(label, open, flags));
}

}  // namespace UI
