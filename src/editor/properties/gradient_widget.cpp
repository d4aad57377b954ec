/*
 * Edits colour gradients through marks that live in widget objects of their own, copied from a
 * payload's entries when its widget is first requested; nothing here writes back to the payload.
 * Data runs one way: marks are sorted and evaluated into the 256-colour cache, and the bar is
 * painted from that cache alone. A change to a mark therefore shows on the bar only after
 * RebuildCache. The selected and dragged marks are plain pointers shared by all widgets, so code
 * that frees a mark must also clear them.
 */
#include "editor/properties/gradient_widget.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "editor/ui_items.h"
#include "engine/core/gradient.h"

namespace {

ImGradientMark* SelectedMark = nullptr;
ImGradientMark* DraggedMark = nullptr;

const ImGradientDefaultEvaluator DefaultEvaluator;
const ImGradientCieLABCurveEvaluator LabEvaluator;

// Keyed by address alone; the payload is never read through the key. Widgets sit behind
// unique_ptr, so references handed out stay valid when the map grows or rehashes.
std::unordered_map<const GradientData*, std::unique_ptr<ImGradient>>& WidgetMap() {
  static std::unordered_map<const GradientData*, std::unique_ptr<ImGradient>> map;
  return map;
}

// Compares addresses without reading the mark, so a mark of another gradient can be passed; null
// is owned by none.
bool owns(const std::vector<ImGradientMark*>& marks, const ImGradientMark* mark) {
  return mark && std::find(marks.begin(), marks.end(), mark) != marks.end();
}

ImU32 opaque(const float* colour) { return ImGui::ColorConvertFloat4ToU32(ImVec4(colour[0], colour[1], colour[2], 1)); }

}  // namespace

// Scans all marks for the nearest one on each side, so it does not rely on them being sorted. With
// red 0 at 0.2 and red 1 at 0.6, position 0.3 gives c = 0.1 / 0.4 = 0.25 and red 0.25.
ImVec4 ImGradientDefaultEvaluator::ColourAt(float position, const ImGradient& gradient) const {
  const float t = std::clamp(position, 0.0f, 1.0f);
  const std::vector<ImGradientMark*>& marks = gradient.Marks();
  if (marks.empty()) return ImVec4(0, 0, 0, 1);
  const ImGradientMark* lower = nullptr;
  const ImGradientMark* upper = nullptr;
  for (const ImGradientMark* mark : marks) {
    // A mark exactly at t counts as upper, never lower. The two positions therefore always differ
    // and the division below cannot be by zero, even when several marks share a position.
    if (mark->position < t && (!lower || mark->position > lower->position)) lower = mark;
    if (mark->position >= t && (!upper || mark->position < upper->position)) upper = mark;
  }
  if (lower && upper && lower != upper) {
    const float c = (t - lower->position) / (upper->position - lower->position);
    return ImVec4(lower->colour[0] + c * (upper->colour[0] - lower->colour[0]),
                  lower->colour[1] + c * (upper->colour[1] - lower->colour[1]),
                  lower->colour[2] + c * (upper->colour[2] - lower->colour[2]), 0.0f);
  }
  // Before the first mark or after the last, only one side was found and its colour is used flat.
  const ImGradientMark* only = lower ? lower : upper;
  return ImVec4(only->colour[0], only->colour[1], only->colour[2], 0.0f);
}

// The static buffer keeps its capacity between calls, so the 256 evaluations of one cache rebuild
// do not each allocate. Stops are passed in the order the marks stand in, which is why
// RebuildCache sorts first.
ImVec4 ImGradientCieLABCurveEvaluator::ColourAt(float position, const ImGradient& gradient) const {
  // The marks as stops, in their (sorted) order, for the curve the texture is baked with.
  static std::vector<GradientEntry> stops;
  const std::vector<ImGradientMark*>& marks = gradient.Marks();
  stops.resize(marks.size());
  for (size_t i = 0; i < marks.size(); ++i) {
    const ImGradientMark& mark = *marks[i];
    stops[i] = {mark.colour[0], mark.colour[1], mark.colour[2], mark.colour[3], mark.position};
  }
  float out[4];
  gradientEvaluateLabCurve(out, position, stops.data(), stops.size());
  return ImVec4(out[0], out[1], out[2], out[3]);
}

const ImGradientDefaultEvaluator& ui_gradient_default_evaluator() { return DefaultEvaluator; }
const ImGradientCieLABCurveEvaluator& ui_gradient_lab_evaluator() { return LabEvaluator; }

ImGradient::ImGradient() : evaluator_(&DefaultEvaluator) {}

ImGradient::~ImGradient() {
  for (ImGradientMark* mark : marks_) {
    if (mark == SelectedMark) SelectedMark = nullptr;
    if (mark == DraggedMark) DraggedMark = nullptr;
    delete mark;
  }
}

// The list holds pointers, so the returned mark stays valid through later additions and sorting,
// until it is removed or the gradient is destroyed. The position is stored as given; callers clamp
// it.
ImGradientMark* ImGradient::AddMark(float red, float green, float blue, float position) {
  auto* mark = new ImGradientMark();
  mark->colour[0] = red;
  mark->colour[1] = green;
  mark->colour[2] = blue;
  mark->colour[3] = 0.0f;
  mark->position = position;
  marks_.push_back(mark);
  return mark;
}

void ImGradient::RebuildCache() {
  // A stable sort keeps marks at equal positions in their existing order, so repeated rebuilds do
  // not swap them.
  std::stable_sort(marks_.begin(), marks_.end(),
                   [](const ImGradientMark* a, const ImGradientMark* b) { return a->position < b->position; });
  const ImGradientEvaluator* evaluator = evaluator_ ? evaluator_ : &DefaultEvaluator;
  for (int i = 0; i < 256; ++i) {
    const ImVec4 colour = evaluator->ColourAt(static_cast<float>(i) / 255.0f, *this);
    cache_[i][0] = colour.x;
    cache_[i][1] = colour.y;
    cache_[i][2] = colour.z;
  }
}

// The mark must belong to this gradient, because it is deleted whether or not the list held it.
// The caller's pointer is dead afterwards.
void ImGradient::RemoveMark(ImGradientMark* mark) {
  marks_.erase(std::remove(marks_.begin(), marks_.end(), mark), marks_.end());
  if (SelectedMark == mark) SelectedMark = nullptr;
  if (DraggedMark == mark) DraggedMark = nullptr;
  delete mark;
}

void ImGradient::PaintBar(ImVec2 p, float w, float h) const {
  // A bar scrolled out of view costs only the cursor move: the manager lists every
  // gradient, most of them outside its window.
  if (!ImGui::IsRectVisible(ImVec2(p.x - 2, p.y - 2), ImVec2(p.x + w + 2, p.y + h + 2))) {
    // Leaves the cursor where the painted path does, so the layout does not shift with visibility.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h + 10));
    return;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(ImVec2(p.x - 2, p.y - 2), ImVec2(p.x + w + 2, p.y + h + 2), IM_COL32(100, 100, 100, 255));
  if (marks_.empty()) draw->AddRectFilled(p, ImVec2(p.x + w, p.y + h), IM_COL32(255, 255, 255, 255));
  ImU32 left = ImGui::ColorConvertFloat4ToU32(ImVec4(cache_[0][0], cache_[0][1], cache_[0][2], 0.0f));
  float previous = 0.0f;
  // Paints strips 2 px wide, each blending from the previous strip's right colour to its own. For
  // w = 200, the strip ending at x = 100 reads entry 127 (0.5 * 255, truncated).
  for (float x = 2.0f; x < w; x += 2.0f) {
    const int index = static_cast<int>(std::clamp(x / w, 0.0f, 1.0f) * 255.0f);
    const ImU32 right = opaque(cache_[index]);
    draw->AddRectFilledMultiColor(ImVec2(p.x + previous, p.y), ImVec2(p.x + x, p.y + h), left, right, right, left);
    left = right;
    previous = x;
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h + 10));
}

void ImGradient::PaintMarks(ImVec2 p, float w, float h) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (ImGradientMark* mark : marks_) {
    if (!SelectedMark) SelectedMark = mark;
    const float x = p.x + mark->position * w;
    const float bottom = p.y + h;
    draw->AddTriangleFilled(ImVec2(x, bottom - 6), ImVec2(x - 6, bottom), ImVec2(x + 6, bottom),
                            IM_COL32(100, 100, 100, 255));
    draw->AddRectFilled(ImVec2(x - 6, bottom), ImVec2(x + 6, bottom + 12), IM_COL32(100, 100, 100, 255), 1.0f);
    draw->AddRectFilled(ImVec2(x - 5, bottom + 1), ImVec2(x + 5, bottom + 11), IM_COL32(0, 0, 0, 255), 1.0f);
    if (mark == SelectedMark) {
      draw->AddTriangleFilled(ImVec2(x, bottom - 3), ImVec2(x - 4, bottom + 1), ImVec2(x + 4, bottom + 1),
                              IM_COL32(0, 255, 0, 255));
      draw->AddRect(ImVec2(x - 5, bottom + 1), ImVec2(x + 5, bottom + 11), IM_COL32(0, 255, 0, 255), 1.0f, 0, 1.0f);
    }
    draw->AddRectFilled(ImVec2(x - 3, bottom + 3), ImVec2(x + 3, bottom + 9), opaque(mark->colour));
    ImGui::SetCursorScreenPos(ImVec2(x - 6, bottom));
    // All marks use the same button label, so the mark's address is what keeps their ids apart.
    ImGui::PushID(mark);
    UI::InvisibleButton("mark", ImVec2(12, 12));
    // Reacts to the press rather than the release, so the same press can go on to drag the mark.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(0)) {
      SelectedMark = mark;
      DraggedMark = mark;
    }
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + h + 20));
}

bool ImGradient::BarWidget(ImGradient* gradient) {
  if (!gradient) return false;
  const float available = ImGui::GetContentRegionMax().x - ImGui::GetCursorPos().x;
  const float width = std::max(100.0f, available - 100.0f);
  const float height = 25.0f;
  // Read before the button is placed, since the button moves the cursor and the bar must be
  // painted over it.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = UI::InvisibleButton("gradient_bar", ImVec2(width, height));
  gradient->PaintBar(at, width, height);
  return clicked;
}

bool ImGradient::EditorWidget(ImGradient* gradient) {
  if (!gradient) return false;
  ImGuiIO& io = ImGui::GetIO();
  bool modified = false;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const ImVec2 p(cursor.x + 10, cursor.y);
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x - 20.0f);
  const float h = 40.0f;
  std::vector<ImGradientMark*>& marks = gradient->marks_;
  // The pair is shared by every gradient: a mark of another one is none here.
  if (!owns(marks, SelectedMark)) SelectedMark = nullptr;
  if (!owns(marks, DraggedMark)) DraggedMark = nullptr;

  UI::InvisibleButton("gradient_editor_bar", ImVec2(w, h));
  if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(0)) {
    const float t = std::clamp((io.MousePos.x - p.x) / w, 0.0f, 1.0f);
    // The colour is looked up before the mark is added, so it is the one shown at that spot; t =
    // 0.5 reads entry 127.
    const float* colour = gradient->cache_[static_cast<int>(t * 255.0f)];
    ImGradientMark* mark = gradient->AddMark(colour[0], colour[1], colour[2], t);
    gradient->RebuildCache();
    SelectedMark = mark;
  }

  gradient->PaintBar(p, w, h);
  gradient->PaintMarks(p, w, h);

  // Must come before the drag test, so that a released button ends the drag.
  if (!ImGui::IsMouseDown(0)) DraggedMark = nullptr;
  if (ImGui::IsMouseDragging(0) && DraggedMark) {
    // Moves by the mouse's step as a fraction of the bar: 8 px on a 400 px bar is 0.02. The
    // position follows only while the pointer is within 40 px of the bar's ends.
    const float d = io.MouseDelta.x / w;
    if (d != 0.0f && io.MousePos.x > p.x - 40.0f && io.MousePos.x < p.x + w + 40.0f) {
      DraggedMark->position = std::clamp(DraggedMark->position + d, 0.0f, 1.0f);
      gradient->RebuildCache();
      modified = true;
    }
    if (io.MousePos.y - (p.y + h) >= 70.0f) {
      // Frees the dragged mark, so nothing after this may read it; painting is already done for
      // this frame.
      gradient->RemoveMark(DraggedMark);
      gradient->RebuildCache();
      SelectedMark = nullptr;
      DraggedMark = nullptr;
      modified = true;
    }
  }
  // Runs after a removal too, so the picker moves on to the first mark in the list, or disappears
  // when none is left.
  if (!SelectedMark && !marks.empty()) SelectedMark = marks.front();

  if (SelectedMark) {
    // The picker works on a copy of three channels, so the mark and the cache change only when it
    // reports an edit.
    float colour[3] = {SelectedMark->colour[0], SelectedMark->colour[1], SelectedMark->colour[2]};
    const bool changed = ImGui::ColorPicker3("##SelectedColorEditor", colour);
    if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("##SelectedColorEditor");
    if (changed) {
      std::copy(colour, colour + 3, SelectedMark->colour);
      gradient->RebuildCache();
      modified = true;
    }
  }
  return modified;
}

ImGradient& ui_gradient_widget_for(GradientData* gradient, bool* created) {
  auto& map = WidgetMap();
  auto found = map.find(gradient);
  // Set on both outcomes, so the caller need not initialise it. A null gradient is an accepted key
  // and gets a widget without marks.
  if (created) *created = found == map.end();
  if (found != map.end()) return *found->second;
  auto widget = std::make_unique<ImGradient>();
  // Every new widget shows the gradient's own stops, wherever it is first asked for.
  if (gradient) {
    for (const GradientEntry& entry : gradient->entries) {
      widget->AddMark(entry.red, entry.green, entry.blue, std::clamp(entry.position, 0.0f, 1.0f));
    }
    // Chosen before the rebuild below, which evaluates with it; other interpolation values keep
    // the default evaluator.
    if (gradient->interpolation == 1) widget->SetEvaluator(&LabEvaluator);
  }
  widget->RebuildCache();
  // Taken before the pointer is moved into the map; the widget itself stays put, so the reference
  // remains valid.
  ImGradient& made = *widget;
  map.emplace(gradient, std::move(widget));
  return made;
}

// Destroying the widget frees its marks and clears the shared pair if it pointed at one of them.
// An unknown payload is ignored.
void ui_gradient_widget_forget(GradientData* gradient) { WidgetMap().erase(gradient); }

void ui_gradient_widgets_reset_for_tests() {
  WidgetMap().clear();
  ui_gradient_marks_clear();
}

ImGradientMark* ui_gradient_selected_mark() { return SelectedMark; }
ImGradientMark* ui_gradient_dragged_mark() { return DraggedMark; }

// Only drops the pointers; the marks stay with their gradients.
void ui_gradient_marks_clear() {
  SelectedMark = nullptr;
  DraggedMark = nullptr;
}
