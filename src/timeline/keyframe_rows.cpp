#include "timeline/keyframe_rows.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/component_group.h"
#include "engine/core/component_listeners.h"
#include "engine/core/cvar/cvar.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"
#include "timeline/keyframes.h"
#include "timeline/sequence.h"
#include "timeline/timeline_widget.h"

namespace {

using SelectionEntry = std::pair<Cvar*, int>;

constexpr float kLineHeight = 14.0f;
constexpr int kNearestSearchStart = 9999999;
constexpr ImU32 kLineHighlight = 0x28FFFFFF;
constexpr ImU32 kWhite = 0xFFFFFFFF;
constexpr ImU32 kDimmed = 0x80FFFFFF;
constexpr ImU32 kGreen = 0xFF00FF00;
constexpr ImU32 kRed = 0xFF0000FF;
constexpr ImU32 kOpaqueBlack = 0xFF000000;
constexpr const char* kPopup = "SelectedKeyframesPopup";

// Membership of the keyframe selection. The vector keeps its order (the popup and the
// deletion walk it); this index answers "is this key selected" for every drawn key with
// one lookup per variable and then a flag per id (ids are numbered 1, 2, 3 ... per
// track), so a frame costs the same whatever the selection holds.
struct SelectionIndex {
  // Ids beyond this are kept in a set rather than as flags.
  static constexpr int kFlaggedIds = 1 << 20;

  struct VariableIds {
    std::vector<uint8_t> flags;  // by id
    std::unordered_set<int> others;
    bool Contains(int id) const {
      if (id >= 0 && id < kFlaggedIds) return static_cast<size_t>(id) < flags.size() && flags[static_cast<size_t>(id)];
      return others.count(id) != 0;
    }
  };

  std::vector<SelectionEntry> built_from;
  std::unordered_map<const Cvar*, VariableIds> by_variable;

  void Rebuild(const std::vector<SelectionEntry>& selection) {
    built_from = selection;
    by_variable.clear();
    for (const auto& [variable, id] : selection) {
      VariableIds& ids = by_variable[variable];
      if (id >= 0 && id < kFlaggedIds) {
        if (ids.flags.size() <= static_cast<size_t>(id)) ids.flags.resize(static_cast<size_t>(id) + 1, 0);
        ids.flags[static_cast<size_t>(id)] = 1;
      } else {
        ids.others.insert(id);
      }
    }
  }
  // Others (the window's keys, a destroyed variable) edit the vector too.
  void Sync(const std::vector<SelectionEntry>& selection) {
    if (selection != built_from) Rebuild(selection);
  }
  // The variable's selected ids, or null when none of its keys is selected.
  const VariableIds* Find(const Cvar* variable) const {
    auto found = by_variable.find(variable);
    return found == by_variable.end() ? nullptr : &found->second;
  }
};

SelectionIndex& selection_index() {
  static SelectionIndex index;
  return index;
}

void selection_changed(Sequence& sequence) { selection_index().Rebuild(sequence.selectedKeyframes); }

void clear_selection(Sequence& sequence) {
  if (sequence.selectedKeyframes.empty()) return;
  sequence.selectedKeyframes.clear();
  selection_changed(sequence);
}

bool mouse_in(ImVec2 min, ImVec2 max) {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  return mouse.x >= min.x && mouse.y >= min.y && mouse.x <= max.x && mouse.y <= max.y;
}

int truncated(double value) {
  if (value != value) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(value);
}

ImU32 to_colour(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

void announce_selection(EngineComponent* component) {
  if (component->uuid == 0) component->uuid = uuid_generate();
  for (ComponentSelectionListener* listener : ComponentSelectionListeners) {
    listener->OnComponentSelection(component->uuid, component->selected);
  }
}

// Frame to pixel in a row area; the area's frames run from the first to the last frame.
struct FrameMapping {
  float left = 0.0f;
  float width = 0.0f;
  int frame_min = 0;
  int frame_max = 0;

  bool CanPlace() const { return frame_max != frame_min; }
  float X(int frame) const {
    return left + width * static_cast<float>(static_cast<double>(frame) - frame_min) /
                      static_cast<float>(frame_max - frame_min);
  }
  bool CanInvert() const { return width != 0.0f; }
  int Frame(float x) const { return truncated((x - left) / width * static_cast<float>(frame_max)); }
  // X never decreases as the frame grows, so keys sorted by frame are sorted by place.
  bool Ascending() const { return width > 0.0f && frame_max > frame_min; }
};

// A run of a track's keyframes by index, [begin, end).
struct KeySpan {
  size_t begin = 0;
  size_t end = 0;
};

// The keys of a track sorted by frame whose rectangle, x - 2 to x + 2 at x = X(frame),
// reaches from `from` to `to` on the screen (float arithmetic as the drawing does, so
// none that the drawing or the mouse would meet is left out): a search, not a walk. The
// whole track when the mapping does not keep the order.
KeySpan keys_reaching(const std::vector<Keyframe>& keys, const FrameMapping& mapping, float from, float to) {
  if (!mapping.Ascending()) return {0, keys.size()};
  const auto before = std::partition_point(keys.begin(), keys.end(), [&](const Keyframe& key) {
    return !(mapping.X(key.frame) + 2.0f >= from);
  });
  const auto after = std::partition_point(before, keys.end(), [&](const Keyframe& key) {
    return mapping.X(key.frame) - 2.0f <= to;
  });
  return {static_cast<size_t>(before - keys.begin()), static_cast<size_t>(after - keys.begin())};
}

// Visits, in track order and each once, the keys of the two runs.
template <typename Visit>
void for_each_key_in(KeySpan a, KeySpan b, Visit visit) {
  if (b.begin >= b.end) b = a;
  if (a.begin >= a.end) a = b;
  if (a.begin > b.begin) std::swap(a, b);
  if (b.begin <= a.end) {
    for (size_t i = a.begin; i < std::max(a.end, b.end); ++i) visit(i);
    return;
  }
  for (size_t i = a.begin; i < a.end; ++i) visit(i);
  for (size_t i = b.begin; i < b.end; ++i) visit(i);
}

FrameMapping mapping_of(Sequence& sequence, const ImSequencer::Area& area) {
  return {area.min.x, area.max.x - area.min.x, sequence.FirstFrame(), sequence.LastFrame()};
}

// The component box of an expanded row: shows and changes the editor's selection.
void component_box(EngineComponent* component, ImDrawList* draw_list, const ImSequencer::Area& legend_clip,
                   bool hovered) {
  const ImVec2 min(legend_clip.min.x + 10.0f, legend_clip.min.y);
  const ImVec2 max(legend_clip.min.x + 21.0f, legend_clip.min.y + 13.0f);
  if (component->selected || component->highlighted) {
    draw_list->AddRectFilled(min, max, component->highlighted ? 0x96FFC8C8 : 0x96C8FFC8);
  } else {
    draw_list->AddRect(min, max, 0xC8FFFFFF, 0.0f, 0, 1.0f);
  }
  if (!hovered || !ImGui::IsMouseClicked(0) || !mouse_in(min, max)) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.KeyShift) {
    component->selected = true;
  } else if (io.KeyCtrl) {
    component->selected = !component->selected;
  } else {
    if (CurrentProject && CurrentProject->root) {
      for (auto it = ComponentTreeIterator::begin(CurrentProject->root.get()); it != ComponentTreeIterator::end();
           ++it) {
        EngineComponent* other = *it;
        if (other == component || !other->selected) continue;
        other->selected = false;
        announce_selection(other);
      }
    }
    component->selected = true;
  }
  announce_selection(component);
}

// A 10-pixel switch box of a legend line, with its tooltip while the mouse is over it;
// true when clicked.
bool switch_box(ImDrawList* draw_list, ImVec2 min, ImVec2 max, ImU32 fill, bool filled, const char* tooltip,
                bool hovered) {
  if (filled) {
    draw_list->AddRectFilled(min, max, fill);
  } else {
    draw_list->AddRect(min, max, kWhite, 0.0f, 0, 1.0f);
  }
  const bool over = mouse_in(min, max);
  if (over) ImGui::SetTooltip("%s", tooltip);
  return over && hovered && ImGui::IsMouseClicked(0);
}

// One legend line: the variable's name, its switches and its value.
void legend_line(Cvar* variable, KeyframeTrack& track, ImDrawList* draw_list, float lx0, float lx1, float top,
                 bool hovered) {
  const float bottom = top + kLineHeight;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (mouse.y >= top && mouse.y <= bottom) draw_list->AddRectFilled(ImVec2(lx0, top), ImVec2(lx1, bottom), kLineHighlight);

  const ImU32 text_colour = track.shown ? kWhite : kDimmed;
  const char* name = variable->name.c_str();
  const float name_x = lx1 - 120.0f - ImGui::CalcTextSize(name).x;
  draw_list->AddText(ImVec2(name_x, top), text_colour, name);
  if (hovered && ImGui::IsMouseClicked(0) && mouse_in(ImVec2(name_x, top), ImVec2(lx1, bottom))) {
    track.shown = !track.shown;
  }

  if (switch_box(draw_list, ImVec2(lx1 - 110.0f, top + 2.0f), ImVec2(lx1 - 100.0f, top + 12.0f), kWhite, track.active,
                 track.active ? "Value Evaluation: Enabled" : "Value Evaluation: Disabled", hovered)) {
    track.active = !track.active;
  }

  const char* interpolation = track.interpolated ? "Interpolation: Spline"
                              : track.linear     ? "Interpolation: Linear"
                                                 : "Interpolation: None";
  if (switch_box(draw_list, ImVec2(lx1 - 95.0f, top + 2.0f), ImVec2(lx1 - 85.0f, top + 12.0f),
                 track.interpolated ? kGreen : kRed, track.interpolated || track.linear, interpolation, hovered)) {
    // None -> Spline -> Linear -> None; both set counts as Spline and goes to Linear.
    if (track.interpolated) {
      track.interpolated = false;
      track.linear = true;
    } else if (track.linear) {
      track.linear = false;
    } else {
      track.interpolated = true;
    }
  }

  float value_x = lx1 - 80.0f;
  if (variable->name == "rotation" || variable->name == "Rotation") {
    const ImVec2 centre(lx1 - 75.0f, top + 7.0f);
    if (track.spherical) {
      draw_list->AddCircleFilled(centre, 5.0f, kGreen, 7);
    } else {
      draw_list->AddCircle(centre, 4.5f, kGreen, 7);
    }
    const ImVec2 min(lx1 - 80.0f, top + 2.0f);
    const ImVec2 max(lx1 - 70.0f, top + 12.0f);
    if (mouse_in(min, max)) ImGui::SetTooltip(track.spherical ? "Spherical: Enabled" : "Spherical: Disabled");
    if (hovered && ImGui::IsMouseClicked(0) && mouse_in(min, max)) track.spherical = !track.spherical;
    value_x = lx1 - 65.0f;
  }

  char value[64];
  value[0] = '\0';
  if (variable->type == CvarTypeFloat) {
    std::snprintf(value, sizeof(value), "[%.3f]", static_cast<double>(variable->value[0]));
  } else if (variable->type == CvarTypeBool) {
    std::snprintf(value, sizeof(value), "[%s]", variable->value[0] > 0.5f ? "On" : "Off");
  }
  if (value[0]) draw_list->AddText(ImVec2(value_x, top), text_colour, value);
}

// A left click on a keyframe: selection and the start of a drag.
void click_keyframe(Sequence& sequence, EngineComponent* component, Cvar* variable, KeyframeTrack& track,
                    size_t index) {
  const ImGuiIO& io = ImGui::GetIO();
  sequence.clickClearsSelection = false;
  if (!io.KeyCtrl && !io.KeyShift) sequence.selectedKeyframes.clear();
  for (size_t i = 0; i < track.keyframes.size(); ++i) track.keyframes[i].id = static_cast<int32_t>(i + 1);
  const Keyframe& keyframe = track.keyframes[index];
  if (!io.KeyShift) {
    auto& selection = sequence.selectedKeyframes;
    const SelectionEntry entry{variable, keyframe.id};
    auto found = std::find(selection.begin(), selection.end(), entry);
    if (found == selection.end()) {
      selection.push_back(entry);
    } else if (io.KeyCtrl) {
      selection.erase(found);
    }
  }
  selection_changed(sequence);
  sequence.dragAnchor[0] = io.MousePos.x;
  sequence.dragAnchor[1] = io.MousePos.y;
  if (!io.KeyCtrl) {
    if (variable->uuid == 0) variable->uuid = uuid_generate();
    if (component->uuid == 0) component->uuid = uuid_generate();
    sequence.dragging = true;
    sequence.dragComponentUuid = component->uuid;
    sequence.dragCvarUuid = variable->uuid;
    sequence.dragKeyframeId = keyframe.id;
    sequence.dragFrame = sequence.dragStartFrame = keyframe.frame;
  }
}

// The keyframes of one variable on line n of the row area; true when one was clicked.
bool keyframe_line(Sequence& sequence, EngineComponent* component, Cvar* variable, KeyframeTrack& track,
                   ImDrawList* draw_list, const ImSequencer::Area& area, const ImSequencer::Area& clip,
                   const FrameMapping& mapping, float top, bool hovered) {
  const float bottom = top + kLineHeight;
  const float middle = (top + bottom) * 0.5f;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MousePos.y >= top && io.MousePos.y <= bottom) {
    draw_list->AddRectFilled(ImVec2(area.min.x, top), ImVec2(area.max.x, bottom), kLineHighlight);
  }
  if (!mapping.CanPlace()) return false;
  const SelectionIndex::VariableIds* selected_ids = selection_index().Find(variable);  // null: none selected
  const bool left_click = hovered && ImGui::IsMouseClicked(0);
  const bool right_click = hovered && ImGui::IsMouseClicked(1);
  const bool drag_label_here = sequence.dragging && component->uuid == sequence.dragComponentUuid;
  bool clicked = false;
  // Only the keys that show or lie under the mouse are looked at: the others would be
  // neither drawn nor met. Keys outside the visible part are not drawn; they still
  // answer the mouse.
  const float mouse_x = io.MousePos.x;
  const KeySpan shown = keys_reaching(track.keyframes, mapping, clip.min.x, clip.max.x);
  const KeySpan under_mouse = std::isfinite(mouse_x) ? keys_reaching(track.keyframes, mapping, mouse_x, mouse_x)
                                                     : KeySpan{};
  for_each_key_in(shown, under_mouse, [&](size_t i) {
    ++timeline_widget::frame_work().keyframes;
    const Keyframe& keyframe = track.keyframes[i];
    const float x = mapping.X(keyframe.frame);
    const ImVec2 min(x - 2.0f, top);
    const ImVec2 max(x + 2.0f, bottom);
    if (max.x >= clip.min.x && min.x <= clip.max.x) {
      ImVec4 base = selected_ids && selected_ids->Contains(keyframe.id) ? ImVec4(0.855f, 0.675f, 0.18f, 1.0f)
                                                              : ImVec4(0.9f, 0.9f, 0.9f, 1.0f);
      if (sequence.dragging && keyframe.frame == sequence.dragFrame && keyframe.id != sequence.dragKeyframeId) {
        base = ImVec4(base.x * 0.2f, base.y * 0.2f, base.z * 0.95f, base.w);
      }
      const ImU32 base_colour = to_colour(base);
      const ImU32 top_colour = keyframe.easeIn ? kOpaqueBlack : base_colour;
      const ImU32 bottom_colour = keyframe.easeOut ? kOpaqueBlack : base_colour;
      draw_list->AddRectFilledMultiColor(min, ImVec2(max.x, middle), top_colour, top_colour, base_colour, base_colour);
      draw_list->AddRectFilledMultiColor(ImVec2(min.x, middle), max, base_colour, base_colour, bottom_colour,
                                         bottom_colour);
      if (drag_label_here && keyframe.frame == sequence.dragFrame) {
        draw_list->AddText(ImVec2(x + 2.0f, top), kWhite,
                           keyframe_rows::drag_label(sequence.dragStartFrame, keyframe.frame).c_str());
      }
    }
    if (!mouse_in(min, max)) return;
    ImGui::SetTooltip("[%d] Ease-In:%s Ease-Out:%s", keyframe.frame, keyframe.easeIn ? "Yes" : "No",
                      keyframe.easeOut ? "Yes" : "No");
    if (left_click) {
      clicked = true;
      click_keyframe(sequence, component, variable, track, i);
      // The click rebuilt the index: the keys after this one read the new one.
      selected_ids = selection_index().Find(variable);
    }
    if (right_click && !sequence.selectedKeyframes.empty()) ImGui::OpenPopup(kPopup);
  });
  return clicked;
}

// Delete: every selected keyframe leaves its track; then the selection is empty.
void delete_selected(Sequence& sequence) {
  for (const SelectionEntry& entry : sequence.selectedKeyframes) {
    KeyframeTrack* track = Sequencer::FindTrack(entry.first);
    if (!track) continue;
    auto& keys = track->keyframes;
    auto found = std::find_if(keys.begin(), keys.end(), [&](const Keyframe& k) { return k.id == entry.second; });
    if (found != keys.end()) keys.erase(found);
  }
  clear_selection(sequence);
}

// A running drag moves every selected keyframe by whole frames of the row's mapping.
void drag_selected(Sequence& sequence, const FrameMapping& mapping) {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (sequence.selectedKeyframes.empty() || std::abs(mouse.x - sequence.dragAnchor[0]) < 1.0f ||
      !mapping.CanInvert()) {
    return;
  }
  const int d = mapping.Frame(mouse.x) - mapping.Frame(sequence.dragAnchor[0]);
  if (d == 0) return;
  // Each selected track's keys by id (the first key with an id, as FindKeyframeById
  // finds it), made once per step: a step costs the selection and the selected tracks'
  // keys, not their product. A stale entry names no key and moves nothing.
  std::unordered_map<const Cvar*, std::unordered_map<int, Keyframe*>> by_id;
  std::vector<Cvar*> moved;
  for (const SelectionEntry& entry : sequence.selectedKeyframes) {
    auto [ids, made] = by_id.try_emplace(entry.first);
    if (made) {
      moved.push_back(entry.first);
      if (KeyframeTrack* track = Sequencer::FindTrack(entry.first)) {
        for (Keyframe& keyframe : track->keyframes) ids->second.try_emplace(keyframe.id, &keyframe);
      }
    }
    auto found = ids->second.find(entry.second);
    if (found != ids->second.end()) found->second->frame += d;
  }
  sequence.dragAnchor[0] = mouse.x;
  sequence.dragAnchor[1] = mouse.y;
  sequence.dragFrame += d;
  for (Cvar* variable : moved) Sequencer::SortKeyframes(variable);
}

// The keyframe a selection entry names, or null when the entry is stale.
Keyframe* selected_keyframe(const SelectionEntry& entry) {
  KeyframeTrack* track = Sequencer::FindTrack(entry.first);
  if (!track) return nullptr;
  Keyframe& found = Sequencer::FindKeyframeById(entry.first, entry.second);
  for (Keyframe& keyframe : track->keyframes) {
    if (&keyframe == &found) return &keyframe;
  }
  return nullptr;
}

}  // namespace

namespace keyframe_rows {
std::string drag_label(int from, int to) {
  // Two ints of up to eleven characters each, the brackets, the arrow and the end.
  char text[32];
  std::snprintf(text, sizeof(text), "[%d->%d]", from, to);
  return text;
}
}  // namespace keyframe_rows

namespace Sequencer {

int NearestKeyframeFrame(int frame) {
  if (!CurrentProject || !CurrentProject->root) return -1;
  int nearest = -1;
  int64_t best = kNearestSearchStart;
  bool passed_over = false;
  const auto consider = [&](const Keyframe& keyframe) {
    if (keyframe.frame == frame && !passed_over) {
      passed_over = true;
      return;
    }
    const int64_t distance = std::llabs(static_cast<int64_t>(keyframe.frame) - frame);
    if (distance < best) {
      best = distance;
      nearest = keyframe.frame;
    }
  };
  for (auto it = ComponentTreeIterator::begin(CurrentProject->root.get()); it != ComponentTreeIterator::end(); ++it) {
    for (Cvar* variable : KeyframedVariables(*it)) {
      // The track is sorted by frame: walked in order, only the last key before the
      // frame, the keys on it and the first key after it could come out ahead, so only
      // those are looked at (found by a search), in their order.
      const std::vector<Keyframe>& keys = FindTrack(variable)->keyframes;
      auto at = std::lower_bound(keys.begin(), keys.end(), frame,
                                 [](const Keyframe& key, int f) { return key.frame < f; });
      if (at != keys.begin()) consider(*std::prev(at));
      for (; at != keys.end() && at->frame == frame; ++at) consider(*at);
      if (at != keys.end()) consider(*at);
    }
  }
  return nearest;
}

}  // namespace Sequencer

void Sequence::DrawKeyframePopup(ImDrawList*, ImSequencer::Area timeline, bool) {
  selection_index().Sync(selectedKeyframes);
  const ImGuiIO& io = ImGui::GetIO();
  if (ImGui::IsMouseClicked(0) && !io.KeyCtrl && !io.KeyShift && mouse_in(timeline.min, timeline.max)) {
    clickClearsSelection = true;
  }
  if (!ImGui::BeginPopup(kPopup)) return;
  struct Choice {
    const char* label;
    bool ease_in;
    bool on;
  };
  static constexpr Choice kChoices[] = {{"Enable Ease-In", true, true},
                                        {"Disable Ease-In", true, false},
                                        {"Enable Ease-Out", false, true},
                                        {"Disable Ease-Out", false, false}};
  for (const Choice& choice : kChoices) {
    if (!ImGui::MenuItem(choice.label)) continue;
    for (const SelectionEntry& entry : selectedKeyframes) {
      // The placeholder of a stale entry would name frame 0 of the track: skip it.
      const Keyframe* keyframe = selected_keyframe(entry);
      if (!keyframe) continue;
      if (choice.ease_in) {
        Sequencer::SetKeyframeEaseIn(entry.first, keyframe->frame, choice.on);
      } else {
        Sequencer::SetKeyframeEaseOut(entry.first, keyframe->frame, choice.on);
      }
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  clickClearsSelection = false;
}

void Sequence::DrawExpandedRow(int row, ImDrawList* draw_list, ImSequencer::Area row_area,
                               ImSequencer::Area legend_area, ImSequencer::Area clip_area,
                               ImSequencer::Area legend_clip_area, bool hovered) {
  SequenceRow* target = RowAt(row);
  if (!target || !target->component || !target->expanded) return;
  EngineComponent* component = target->component;
  SelectionIndex& selection = selection_index();
  if (selection.built_from.size() != selectedKeyframes.size()) selection.Rebuild(selectedKeyframes);
  const std::vector<Cvar*> variables = Sequencer::KeyframedVariables(component);

  draw_list->PushClipRect(legend_clip_area.min, legend_clip_area.max, true);
  component_box(component, draw_list, legend_clip_area, hovered);
  for (size_t n = 0; n < variables.size(); ++n) {
    legend_line(variables[n], *Sequencer::FindTrack(variables[n]), draw_list, legend_area.min.x, legend_area.max.x,
                legend_area.min.y + kLineHeight * static_cast<float>(n), hovered);
  }
  draw_list->PopClipRect();

  draw_list->PushClipRect(clip_area.min, clip_area.max, true);
  const FrameMapping mapping = mapping_of(*this, row_area);
  if (dragging && mapping.CanPlace()) {
    const int nearest = Sequencer::NearestKeyframeFrame(dragFrame);
    if (nearest != -1) {
      const float x = mapping.X(nearest);
      draw_list->AddLine(ImVec2(x, clip_area.min.y), ImVec2(x, clip_area.max.y), 0xC81E64FF, 1.0f);
    }
  }
  if (!ImGui::IsMouseDown(0)) dragging = false;
  bool clicked = false;
  for (size_t n = 0; n < variables.size(); ++n) {
    // A Delete of an earlier frame may have emptied a track: HasKeyframes is read anew.
    KeyframeTrack* track = Sequencer::FindTrack(variables[n]);
    if (!track) continue;
    clicked |= keyframe_line(*this, component, variables[n], *track, draw_list, row_area, clip_area, mapping,
                             row_area.min.y + kLineHeight * static_cast<float>(n), hovered);
  }
  draw_list->PopClipRect();

  if (hovered && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), true) &&
      mouse_in(row_area.min, row_area.max)) {
    delete_selected(*this);
  }

  if (!hovered) return;
  if (!dragging && clicked && ImGui::IsMouseDown(0)) {
    const ImVec2 delta(ImGui::GetIO().MousePos.x - ImGui::GetIO().MouseClickedPos[0].x,
                       ImGui::GetIO().MousePos.y - ImGui::GetIO().MouseClickedPos[0].y);
    if (delta.x * delta.x + delta.y * delta.y >= 9.0f) dragging = true;
  }
  if (dragging) drag_selected(*this, mapping);
}

void Sequence::DrawCompactRow(int row, ImDrawList* draw_list, ImSequencer::Area row_area, ImSequencer::Area clip_area,
                              bool) {
  SequenceRow* target = RowAt(row);
  if (!target || !target->component) return;
  const FrameMapping mapping = mapping_of(*this, row_area);
  if (!mapping.CanPlace()) return;
  draw_list->PushClipRect(clip_area.min, clip_area.max, true);
  // The ticks that show (4 pixels wide, clipped to the area), each with one question to
  // the index of the ranges the row shows.
  for (Cvar* variable : Sequencer::KeyframedVariables(target->component)) {
    const std::vector<Keyframe>& keys = Sequencer::FindTrack(variable)->keyframes;
    const KeySpan shown = keys_reaching(keys, mapping, clip_area.min.x, clip_area.max.x);
    for (size_t i = shown.begin; i < shown.end; ++i) {
      ++timeline_widget::frame_work().keyframes;
      const Keyframe& keyframe = keys[i];
      if (!Sequencer::ShownRangesHold(target, keyframe.frame)) continue;
      const float x = mapping.X(keyframe.frame);
      draw_list->AddLine(ImVec2(x, row_area.min.y + 6.0f), ImVec2(x, row_area.max.y - 4.0f), 0xAA000000, 4.0f);
    }
  }
  draw_list->PopClipRect();
}

void Sequence::FinishKeyframeClicks(ImDrawList*, ImSequencer::Area, bool) {
  if (clickClearsSelection) clear_selection(*this);
}
