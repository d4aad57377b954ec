#include "editor/properties/component_variables_window.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "editor/canvas/node_editor.h"
#include "editor/canvas/node_toolbox.h"
#include "editor/editor_windows.h"
#include "editor/properties/curve_widget.h"
#include "editor/properties/gradient_widget.h"
#include "editor/properties/shader_editor.h"
#include "editor/properties/ui_color.h"
#include "editor/ui_fonts.h"
#include "editor/ui_items.h"
#include "engine/core/component_group.h"
#include "engine/core/component_registry.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/gradient.h"
#include "engine/core/project_context.h"
#include "engine/core/resource.h"
#include "engine/core/resource_registry.h"
#include "engine/renderer/materials/material.h"
#include "system/log.h"
#include "timeline/sequencer.h"

namespace {

const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const ImVec4 kPinnedColour(0.4f, 1.0f, 0.4f, 1.0f);
const ImVec4 kExposedColour(0.3f, 1.0f, 0.3f, 1.0f);
const ImVec4 kKeyAtFrameColour(0.7f, 0.3f, 0.1f, 1.0f);
const ImVec4 kKeysElsewhereColour(0.3f, 1.0f, 0.1f, 1.0f);
const ImVec4 kMissingResourceColour(0.8f, 0.2f, 0.2f, 1.0f);
// Entries of a resource list after the current name.
constexpr size_t kMaxResourceEntries = 127;

struct ListedItem {
  uint64_t uuid = 0;
  ProjectContext* project = nullptr;

  bool operator==(const ListedItem&) const = default;
};

// The items the window listed last.
std::vector<ListedItem> ShownItems;

const char* label_of(const Cvar* variable) {
  return variable->label.empty() ? variable->name.c_str() : variable->label.c_str();
}

bool has_keyframe_at(const Cvar* variable, int frame) {
  if (!Sequencer::HasKeyframes(variable)) return false;
  const KeyframeTrack* track = Sequencer::FindTrack(variable);
  return std::any_of(track->keyframes.begin(), track->keyframes.end(),
                     [frame](const Keyframe& key) { return key.frame == frame; });
}

// --- How a row shares its width ------------------------------------------------------------
//
// Right of its leading buttons a row holds its value widget, then its label. The labels
// of the component being drawn form one column: the values are as wide as the widest
// label of the component leaves room for (never wider than half the window, never
// narrower than two fifths of the row), so every label starts after values of one width
// and none runs past the window's edge; a label that does not fit even so wraps.

// Where a variable's label goes.
enum class LabelPlace {
  None,          // no label beside a value (a button, a text box, a status line)
  AfterReset,    // drawn by the inspector after the value and its reset button
  AfterValue,    // drawn by the toolkit after the value widget
  AfterCheckbox  // a check box's: no value column
};

struct RowFit {
  float value_start = 0.0f;  // the value widget's x, in window coordinates
  float value = 0.0f;        // the value widget's width
  float label_start = 0.0f;  // the label's x, in window coordinates
  bool label_fits = true;    // the label fits on the widget's line; else it wraps
  float height = 0.0f;       // the row's height with a wrapped label (0: one line)
};

// The label column of the component whose tree is being drawn: set by the outermost
// ui_draw_cvar_tree_node call, read by every row below it.
float LabelColumn = 0.0f;
int TreeDepth = 0;

float button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

float icon_button_width(UiIcon icon, const char* id) { return button_width((std::string(ui_icon(icon)) + id).c_str()); }

bool shows_value_widget(const Cvar* v) {
  switch (v->type) {
    case CvarTypeChoice:
      return v->options && v->options[0];
    case CvarTypeMaterial:
      return v->root_material != nullptr;
    case CvarTypeResource:
      return v->resource_type != 0;
    case CvarTypeCurve:
      return v->curve != nullptr;
    default:
      return true;
  }
}

LabelPlace label_place(const Cvar* v) {
  if (!shows_value_widget(v)) return LabelPlace::None;
  switch (v->type) {
    case CvarTypeFloat:
      return v->min == v->max ? LabelPlace::AfterValue : LabelPlace::AfterReset;
    case CvarTypeVec3:
      return LabelPlace::AfterReset;
    case CvarTypeInt:
    case CvarTypeColor:
    case CvarTypeChoice:
    case CvarTypeCurve:
    case CvarTypeMaterial:
    case CvarTypeResource:
    case CvarTypeVec2:
      return LabelPlace::AfterValue;
    case CvarTypeText:
      return v->multiline ? LabelPlace::None : LabelPlace::AfterValue;
    case CvarTypeBool:
      return LabelPlace::AfterCheckbox;
    default:
      return LabelPlace::None;
  }
}

// The text beside the value: the curve's is its interpolation list's.
const char* row_label(const Cvar* v) { return v->type == CvarTypeCurve ? "Interpolation Type" : label_of(v); }

// From the value's right edge to the label's start.
float before_label(LabelPlace place) {
  const ImGuiStyle& style = ImGui::GetStyle();
  switch (place) {
    case LabelPlace::AfterReset:
      return 2.0f * style.ItemSpacing.x + icon_button_width(UiIcon::Reset, "##reset");
    case LabelPlace::AfterValue:
      return style.ItemInnerSpacing.x;
    case LabelPlace::AfterCheckbox:
      return ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
    default:
      return 0.0f;
  }
}

// The width right of the value that the variable's label needs (0 without one in the
// column).
float label_need(const Cvar* v) {
  const LabelPlace place = label_place(v);
  if (place == LabelPlace::None || place == LabelPlace::AfterCheckbox) return 0.0f;
  float need = before_label(place) + ImGui::CalcTextSize(row_label(v)).x;
  // The texture options' line: the "Remap" pair is a value with its label too.
  if (v->type == CvarTypeResource && v->resource_type == PinTypeTexture && v->texture_options)
    need = std::max(need, before_label(LabelPlace::AfterValue) + ImGui::CalcTextSize("Remap").x);
  return need;
}

bool drawn_in_tree(const Cvar* v) {
  return !v->stale && !v->unsaved && v->visibility.Evaluate() != CvarVisibilityCondition::Hidden;
}

float widest_label(const CvarTreeNode* node) {
  if (!node || !node->visible) return 0.0f;
  float widest = 0.0f;
  for (const CvarTreeNode* child : node->children) widest = std::max(widest, widest_label(child));
  for (const Cvar* v : node->variables) {
    if (drawn_in_tree(v)) widest = std::max(widest, label_need(v));
  }
  return widest;
}

// The leading buttons of a top-branch row: exposure (or a 20-pixel space) and "K" (or a
// 16-pixel space), each followed by the item spacing.
float leading_width(const CvarTreeNode* node, const Cvar* v) {
  if (!node->owner) return 0.0f;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float exposure = CvarTypeIsExposable(v->type) ? icon_button_width(UiIcon::Exposed, "##exposed") : 20.0f;
  const float key = v->keyframeable ? button_width("K") : 16.0f;
  return exposure + spacing + key + spacing;
}

// The row's fit, from the cursor at the row's start and the window's half width.
RowFit row_fit(const CvarTreeNode* node, const Cvar* v, float half_width) {
  RowFit fit;
  const float right = ImGui::GetContentRegionMax().x;
  const float start = ImGui::GetCursorPosX() + leading_width(node, v);
  const float room = std::max(right - start, 0.0f);
  // A row drawn outside a component's tree makes a column of its own label.
  const float column = TreeDepth > 0 ? LabelColumn : label_need(v);
  fit.value_start = start;
  fit.value = std::clamp(room - column, std::min(half_width, std::floor(room * 0.4f)), half_width);
  const LabelPlace place = label_place(v);
  if (place == LabelPlace::None) return fit;
  fit.label_start = start + (place == LabelPlace::AfterCheckbox ? 0.0f : fit.value) + before_label(place);
  const float label_room = std::max(right - fit.label_start, 1.0f);
  const char* label = row_label(v);
  fit.label_fits = ImGui::CalcTextSize(label).x <= label_room;
  if (!fit.label_fits) {
    // Wrapped text beside a framed widget sits on the widget's text line.
    const float text = ImGui::CalcTextSize(label, nullptr, false, label_room).y;
    fit.height = std::max(ImGui::GetFrameHeight(), text + ImGui::GetStyle().FramePadding.y);
  }
  return fit;
}

// The texture options' line: "Remap" (a value and its label), then the "Clamp to [0,1]"
// check box, beside it when the line has room for it.
bool clamp_fits_beside_remap(const RowFit& fit) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float end = fit.value_start + fit.value + before_label(LabelPlace::AfterValue) +
                    ImGui::CalcTextSize("Remap").x + style.ItemSpacing.x + before_label(LabelPlace::AfterCheckbox) +
                    ImGui::CalcTextSize("Clamp to [0,1]").x;
  return end <= ImGui::GetContentRegionMax().x;
}

// The label the toolkit draws beside a widget: the label itself when it fits, else
// hidden there ("##label"), to be drawn wrapped by wrapped_label.
std::string widget_label(const char* label, const RowFit& fit) {
  return fit.label_fits ? std::string(label) : fmt::format("##{0}", label);
}

// A label drawn by the inspector, wrapped at the window's edge when it is too long
// for the line; recorded under its own text.
void label_text(const char* label) {
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(label);
  ImGui::PopTextWrapPos();
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record(label);
}

// After a widget whose label was hidden: the label beside it, wrapped.
void wrapped_label(const char* label, const RowFit& fit) {
  if (fit.label_fits) return;
  ImGui::SameLine(0.0f, ImGui::GetStyle().ItemInnerSpacing.x);
  label_text(label);
}

// The reset button of the slider and vector rows: default into value.
bool reset_button(Cvar* variable) {
  const bool pressed = UI::IconButton(UiIcon::Reset, "##reset");
  if (pressed) std::copy(std::begin(variable->default_value), std::end(variable->default_value), variable->value);
  return pressed;
}

bool draw_float(Cvar* v, const char* label, const RowFit& fit) {
  ImGui::SetNextItemWidth(fit.value);
  if (v->min == v->max) {
    const bool changed = UI::InputFloat(widget_label(label, fit).c_str(), &v->value[0], 0.0f, 0.0f, "%.3f");
    wrapped_label(label, fit);
    return changed;
  }
  bool changed = UI::SliderFloat(fmt::format("##{0}", label).c_str(), &v->value[0], v->min, v->max, "%.5f");
  ImGui::SameLine();
  changed |= reset_button(v);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%f", v->default_value[0]);
  ImGui::SameLine();
  label_text(label);
  return changed;
}

bool draw_int(Cvar* v, const char* label, const RowFit& fit) {
  ImGui::SetNextItemWidth(fit.value);
  // Edited as unsigned 32 bits: -1 shows 4294967295 and comes back as -1.
  uint32_t shown = static_cast<uint32_t>(ui_cvar_value_to_int(v->value[0]));
  const bool changed =
      UI::InputScalar(widget_label(label, fit).c_str(), ImGuiDataType_U32, &shown, nullptr, nullptr, "%u");
  wrapped_label(label, fit);
  if (!changed) return false;
  v->value[0] = static_cast<float>(static_cast<int32_t>(shown));
  return true;
}

bool draw_vec3(Cvar* v, const char* label, const RowFit& fit) {
  const float speed = v->fine_step ? 0.1f : 1.0f;
  ImGui::SetNextItemWidth(fit.value);
  bool changed = UI::DragFloat3(fmt::format("##{0}", label).c_str(), v->value, speed, -1500.0f * speed,
                                1500.0f * speed, "%.6f");
  ImGui::SameLine();
  changed |= reset_button(v);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%f %f %f %f", v->default_value[0], v->default_value[1], v->default_value[2],
                      v->default_value[3]);
  }
  ImGui::SameLine();
  label_text(label);
  return changed;
}

bool draw_choice(Cvar* v, const char* label, const RowFit& fit) {
  if (!v->options) return false;
  int count = 0;
  while (v->options[count]) ++count;
  if (count == 0) return false;
  // A value past the end shows the last option, a negative one the first.
  const int current = std::clamp(ui_cvar_value_to_int(v->value[0]), 0, count - 1);
  ImGui::SetNextItemWidth(fit.value);
  bool changed = false;
  if (UI::BeginCombo(widget_label(label, fit).c_str(), v->options[current], ImGuiComboFlags_HeightLargest)) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      if (UI::Selectable(v->options[i], i == current)) {
        v->value[0] = static_cast<float>(i);
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  wrapped_label(label, fit);
  return changed;
}

// Curve edits change the curve in place and are not reported as a change; the widget's
// range is rebuilt on every call, so a wheel zoom lasts one frame.
void draw_curve(Cvar* v, const RowFit& fit) {
  if (!v->curve) return;
  const char* label = "Interpolation Type";
  ImGui::SetNextItemWidth(fit.value);
  UI::Combo(widget_label(label, fit).c_str(), &v->curve->interpolation, kCurveInterpolationNames, 6);
  wrapped_label(label, fit);
  CurveEdit edit(*v->curve);
  const ImVec2 size(ImGui::GetContentRegionAvail().x, 100.0f);
  ImCurveEdit::EditCurves(edit, size, ImGui::GetID("Curve"));
}

// One family of materials: the root the variable's reference derives from, then its
// children. Index 0 is the root.
bool draw_material(Cvar* v, const char* label, const RowFit& fit) {
  if (!v->root_material) return false;
  Material* root = v->root_material->parent ? v->root_material->parent : v->root_material;
  int current = 0;
  for (size_t i = 0; i < root->children.size(); ++i) {
    if (root->children[i] == v->material) current = static_cast<int>(i) + 1;
  }
  ImGui::SetNextItemWidth(fit.value);
  const char* preview = current == 0 ? root->name.c_str() : root->children[current - 1]->name.c_str();
  int chosen = current;
  if (UI::BeginCombo(widget_label(label, fit).c_str(), preview)) {
    for (size_t i = 0; i <= root->children.size(); ++i) {
      const Material* material = i == 0 ? root : root->children[i - 1];
      ImGui::PushID(static_cast<int>(i));
      if (UI::Selectable(material->name.c_str(), static_cast<int>(i) == current)) chosen = static_cast<int>(i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  wrapped_label(label, fit);
  if (chosen == current) return false;
  Material* selected = chosen == 0 ? root : root->children[chosen - 1];
  LOG_INFO_AT("ui_handle_cvar_tree_node_cvar", "Selected material:%d : %s", chosen, selected->name.c_str());
  v->material = selected;
  return true;
}

bool draw_bool(Cvar* v, const char* label, const RowFit& fit) {
  bool on = v->value[0] > 0.5f;
  const bool toggled = UI::Checkbox(widget_label(label, fit).c_str(), &on);
  wrapped_label(label, fit);
  if (!toggled) return false;
  v->value[0] = on ? 1.0f : 0.0f;
  return true;
}

void gradient_preview(Resource* resource) {
  GradientData* gradient = static_cast<GradientResource*>(resource)->gradient;
  if (!gradient) return;
  ImGradient& widget = ui_gradient_widget_for(gradient);
  if (gradient->interpolation == 1) {
    widget.SetEvaluator(&ui_gradient_lab_evaluator());
  } else {
    widget.SetEvaluator(&ui_gradient_default_evaluator());
  }
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMouseInputs |
                                      ImGuiWindowFlags_NoNav;
  ImGui::BeginChild("Preview", ImVec2(100, 12), false, kFlags);
  ImGradient::BarWidget(&widget);
  ImGui::EndChild();
  ImGui::SameLine();
}

bool draw_resource(Cvar* v, const char* label, const RowFit& fit) {
  if (v->resource_type == 0) return false;
  std::vector<Resource*> resources = get_all_by_type(CurrentRegistry, v->resource_type);
  if (resources.size() > kMaxResourceEntries) resources.resize(kMaxResourceEntries);
  // Entry 0 is the current name, kept as it is until something else is chosen.
  const std::string current_name = v->text;
  int current = 0;
  for (size_t i = 0; i < resources.size(); ++i) {
    if (resources[i]->name == current_name) current = static_cast<int>(i) + 1;
  }
  const bool missing = !current_name.empty() && current == 0;
  if (missing) ImGui::PushStyleColor(ImGuiCol_Text, kMissingResourceColour);

  bool changed = false;
  float width = fit.value;
  if (!current_name.empty()) {
    const float start = ImGui::GetCursorPosX();
    if (UI::IconButton(UiIcon::ClearName, "##clear")) {
      v->text.clear();
      changed = true;
    }
    ImGui::SameLine();
    width -= ImGui::GetCursorPosX() - start;
  }
  ImGui::SetNextItemWidth(width);
  const std::string first = current_name.empty() ? "<undefined>" : current_name;
  const char* preview = current == 0 ? first.c_str() : resources[current - 1]->name.c_str();
  if (UI::BeginCombo(widget_label(label, fit).c_str(), preview, ImGuiComboFlags_HeightLarge)) {
    for (size_t j = 0; j <= resources.size(); ++j) {
      const bool pushed = j > 0;
      if (pushed) ImGui::PushID(resources[j - 1]->name.c_str());
      else ImGui::PushID(-1);
      if (j > 0 && v->resource_type == PinTypeGradient) gradient_preview(resources[j - 1]);
      const char* text = j == 0 ? first.c_str() : resources[j - 1]->name.c_str();
      const bool is_current = static_cast<int>(j) == current;
      if (UI::Selectable(text, is_current) && j > 0) {
        v->text = resources[j - 1]->name;
        changed = true;
      }
      if (is_current) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  wrapped_label(label, fit);

  if (v->resource_type == PinTypeTexture && v->texture_options) {
    ImGui::SetNextItemWidth(fit.value);
    float remap[2] = {v->remap_from, v->remap_to};
    if (UI::DragFloat2("Remap", remap, 0.001f, -1.0f, 2.0f, "%.3f")) {
      v->remap_from = remap[0];
      v->remap_to = remap[1];
      changed = true;
    }
    // The check box follows on the line when it fits there, else on the next.
    if (clamp_fits_beside_remap(fit)) ImGui::SameLine();
    bool clip = v->clip_01 != 0;
    if (UI::Checkbox("Clamp to [0,1]", &clip)) {
      v->clip_01 = clip ? 1 : 0;
      changed = true;
    }
  }
  if (missing) ImGui::PopStyleColor();
  return changed;
}

// "-> Editor": the shader editor takes the variable's text, found again by uuid under its
// owner's tree.
void hand_to_shader_editor(CvarTreeNode* node, Cvar* v) {
  if (v->uuid == 0) v->uuid = uuid_generate();
  EngineComponent* owner = CvarTreeFindOwner(node);
  if (!owner || !ShaderEditor || ShaderEditor->variable_uuid == v->uuid) return;
  const Cvar* found = CvarTreeFindByUuid(v->uuid, owner->GetVariablesNode());
  if (!found) return;
  ShaderEditor->component_id = owner->instance_id;
  ShaderEditor->variable_uuid = v->uuid;
  ShaderEditor->text = found->text;
  ShaderEditor->countdown = kShaderEditorCountdown;
}

bool draw_text(CvarTreeNode* node, Cvar* v, const char* label, const RowFit& fit) {
  if (!v->multiline) {
    ImGui::SetNextItemWidth(fit.value);
    const bool changed = UI::InputText(widget_label(label, fit).c_str(), &v->text);
    wrapped_label(label, fit);
    return changed;
  }
  ImGui::PushID(label);
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  if (UI::Button("-> Editor")) hand_to_shader_editor(node, v);
  const ImVec2 size(ImGui::GetContentRegionAvail().x - 50.0f, 150.0f);
  const bool changed = UI::InputTextMultiline("##TextEditor", &v->text, size);
  ImGui::PopID();
  return changed;
}

bool draw_value(CvarTreeNode* node, Cvar* v, const RowFit& fit) {
  const char* label = label_of(v);
  switch (v->type) {
    case CvarTypeFloat:
      return draw_float(v, label, fit);
    case CvarTypeInt:
      return draw_int(v, label, fit);
    case CvarTypeButton: {
      const bool pressed = UI::Button(label);
      v->value[0] = pressed ? 1.0f : 0.0f;
      return pressed;
    }
    case CvarTypeColor: {
      ImGui::SetNextItemWidth(fit.value);
      ImGuiColorEditFlags flags = ImGuiColorEditFlags_Float | ImGuiColorEditFlags_HDR;
      if (!v->show_alpha) flags |= ImGuiColorEditFlags_NoAlpha;
      const bool changed = UI::ColorEdit4(widget_label(label, fit).c_str(), v->value, flags);
      wrapped_label(label, fit);
      return changed;
    }
    case CvarTypeVec3:
      return draw_vec3(v, label, fit);
    case CvarTypeChoice:
      return draw_choice(v, label, fit);
    case CvarTypeCurve:
      draw_curve(v, fit);
      return false;
    case CvarTypeMaterial:
      return draw_material(v, label, fit);
    case CvarTypeBool:
      return draw_bool(v, label, fit);
    case CvarTypeResource: {
      ImGui::BeginGroup();
      const bool changed = draw_resource(v, label, fit);
      ImGui::EndGroup();
      return changed;
    }
    case CvarTypeVec2: {
      const float speed = v->fine_step ? 0.1f : 1.0f;
      ImGui::SetNextItemWidth(fit.value);
      const bool changed = UI::DragFloat2(widget_label(label, fit).c_str(), v->value, speed, -1500.0f * speed,
                                          1500.0f * speed, "%.6f");
      wrapped_label(label, fit);
      return changed;
    }
    case CvarTypeText:
      return draw_text(node, v, label, fit);
    default:
      return false;
  }
}

// The height of a variable's row when it is known ahead (-1 otherwise), so that a row
// outside the visible part of the window (most of a long list) can be stepped over with
// a spacer of the same size instead of being built widget by widget.
float row_height(const Cvar* v, const RowFit& fit) {
  const float frame = ImGui::GetFrameHeight();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // The widget's line, as tall as its label when that wraps.
  const float line = std::max(frame, fit.height);
  switch (v->type) {
    case CvarTypeButton:
      return frame;
    case CvarTypeFloat:
    case CvarTypeInt:
    case CvarTypeColor:
    case CvarTypeVec3:
    case CvarTypeBool:
    case CvarTypeVec2:
      return line;
    case CvarTypeChoice:
      return v->options && v->options[0] ? line : -1.0f;
    case CvarTypeMaterial:
      return v->root_material ? line : -1.0f;
    case CvarTypeResource:
      if (v->resource_type == 0) return -1.0f;
      if (v->resource_type != PinTypeTexture || !v->texture_options) return line;
      return line + spacing + frame + (clamp_fits_beside_remap(fit) ? 0.0f : spacing + frame);
    case CvarTypeText:
      return v->multiline ? frame + spacing + 150.0f : line;
    case CvarTypeCurve:
      return v->curve ? line + spacing + 100.0f : -1.0f;
    default:
      return -1.0f;
  }
}

// The branch of the tree under top that holds the variable, or null.
CvarTreeNode* branch_holding(CvarTreeNode* top, const Cvar* variable) {
  if (!top) return nullptr;
  if (std::find(top->variables.begin(), top->variables.end(), variable) != top->variables.end()) return top;
  for (CvarTreeNode* child : top->children) {
    if (CvarTreeNode* found = branch_holding(child, variable)) return found;
  }
  return nullptr;
}

// Shift held: the changed variable's value goes to the same variable (same branch path,
// name without case) of every other listed component of the current project of its type.
void propagate_change(const std::vector<ListedItem>& items, EngineComponent* source, Cvar* changed) {
  CvarTreeNode* source_branch = branch_holding(source->GetVariablesNode(), changed);
  if (!source_branch) return;
  const std::string relative = CvarTreeGetPath(source_branch);
  for (const ListedItem& item : items) {
    if (item.project != CurrentProject) continue;
    EngineComponent* target = find_component_by_uuid(CurrentRoot, item.uuid);
    if (!target || target == source || target->type_index != source->type_index) continue;
    CvarTreeNode* top = target->GetVariablesNode();
    if (!top) continue;
    const std::string path = relative.empty() ? top->name : top->name + "/" + relative;
    CvarTreeNode* branch = CvarTreeFindByPath(path, top);
    if (!branch) continue;
    if (Cvar* copy = CvarTreeFindVariable(changed->name, branch)) {
      switch (copy->type) {
        case CvarTypeFloat:
        case CvarTypeColor:
        case CvarTypeVec3:
        case CvarTypeVec2:
          std::copy(std::begin(changed->value), std::end(changed->value), copy->value);
          break;
        case CvarTypeInt:
        case CvarTypeBool:
          copy->value[0] = changed->value[0];
          break;
        default:
          break;
      }
      // Told also when the type copies nothing (a choice, a text).
      if (EngineComponent* owner = CvarTreeFindOwner(branch)) owner->VariableChanged(copy);
    }
  }
}

// The listed items: pinned ones (projects in list order), then the current project's
// selection that is not pinned. Pinned entries whose component is gone leave the set.
std::vector<ListedItem> listed_items(bool* several_projects) {
  std::vector<ListedItem> items;
  PinnedComponentSet& pinned = ui_pinned_components();
  for (ProjectContext* project : ProjectList) {
    for (auto it = pinned.begin(); it != pinned.end();) {
      if (it->first != project) {
        ++it;
        continue;
      }
      if (!project->root || !find_component_by_uuid(project->root.get(), it->second)) {
        it = pinned.erase(it);
        continue;
      }
      items.push_back({it->second, project});
      if (project != CurrentProject) *several_projects = true;
      ++it;
    }
  }
  UI::NodeEditor* editor = ui_node_editor();
  if (!editor || !CurrentRoot || editor->selected_ids.empty()) return items;
  for (auto it = ComponentTreeIterator::begin(CurrentRoot); it != ComponentTreeIterator::end(); ++it) {
    EngineComponent* component = *it;
    if (!editor->IsSelected(component)) continue;
    if (!pinned.count({CurrentProject, component->uuid})) items.push_back({component->uuid, CurrentProject});
    component->selected = true;
  }
  return items;
}

void draw_item_header(EngineComponent* component, ProjectContext* project) {
  PinnedComponentSet& pinned = ui_pinned_components();
  const std::pair<ProjectContext*, uint64_t> key(project, component->uuid);
  const bool is_pinned = pinned.count(key) != 0;
  if (is_pinned) {
    component->pinned = true;
    ImGui::PushStyleColor(ImGuiCol_Text, kPinnedColour);
  }
  const bool pressed = UI::IconButton(UiIcon::Pin, "##pin");
  if (is_pinned) ImGui::PopStyleColor();
  if (pressed) {
    if (is_pinned) {
      pinned.erase(key);
      component->pinned = false;
    } else {
      pinned.insert(key);
    }
  }
  ImGui::SameLine();
  ui_edit_component_tags(component);
}

}  // namespace

PinnedComponentSet& ui_pinned_components() {
  static PinnedComponentSet set;
  return set;
}

int32_t ui_cvar_value_to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

ImVec4 ui_keyframe_button_colour(const Cvar* variable, int frame) {
  if (has_keyframe_at(variable, frame)) return kKeyAtFrameColour;
  if (Sequencer::HasKeyframes(variable)) return kKeysElsewhereColour;
  return kWhite;
}

bool ui_handle_cvar_tree_node_cvar(EngineComponent* component, CvarTreeNode* node, Cvar* variable) {
  const int32_t visibility = variable->visibility.Evaluate();
  if (visibility == CvarVisibilityCondition::Hidden) return false;
  const int width = static_cast<int>(ImGui::GetContentRegionMax().x);
  const float half_width = static_cast<float>(width / 2);

  if (variable->unsaved) {
    ImGui::Indent();
    if (!variable->text.empty()) {
      ImGui::Text("%s", variable->text.c_str());
    } else {
      ImGui::Text("%s %.3f", label_of(variable), variable->value[0]);
    }
    ImGui::Unindent();
    return false;
  }

  const RowFit fit = row_fit(node, variable, half_width);
  // Out of sight: nothing to press or type into, only the room the row takes.
  if (const float height = row_height(variable, fit); height > 0.0f && !ImGui::IsRectVisible(ImVec2(1.0f, height))) {
    ImGui::Dummy(ImVec2(0.0f, height));
    if (variable->type == CvarTypeButton) variable->value[0] = 0.0f;
    return false;
  }

  ImGui::PushID(variable->name.c_str());
  const bool disabled = visibility == CvarVisibilityCondition::Disabled;
  if (disabled) ImGui::BeginDisabled();
  const int frame = Sequencer::GetSequence().currentFrame;
  const bool key_at_frame = has_keyframe_at(variable, frame);
  bool key_pressed = false;
  if (EngineComponent* owner = node->owner) {
    if (CvarTypeIsExposable(variable->type)) {
      ImGui::PushStyleColor(ImGuiCol_Text, variable->graph_exposed ? kExposedColour : kWhite);
      ImGui::SetNextItemWidth(20.0f);
      const bool pressed = UI::IconButton(UiIcon::Exposed, "##exposed");
      ImGui::PopStyleColor();
      if (pressed) {
        variable->graph_exposed = !variable->graph_exposed;
        owner->UpdateVariableExposure(variable);
      }
    } else {
      ImGui::Dummy(ImVec2(20.0f, 0.0f));
    }
    ImGui::SameLine();
    if (variable->keyframeable) {
      ImGui::PushStyleColor(ImGuiCol_Text, ui_keyframe_button_colour(variable, frame));
      key_pressed = UI::Button("K");
      ImGui::PopStyleColor();
    } else {
      ImGui::Dummy(ImVec2(16.0f, 0.0f));
    }
    ImGui::SameLine();
  }

  const bool changed = draw_value(node, variable, fit);

  if (key_pressed || (key_at_frame && changed)) {
    if (variable->uuid == 0) variable->uuid = uuid_generate();
    Sequencer::SetKeyframeToCurrentValue(component, variable, frame);
  }
  if (disabled) ImGui::EndDisabled();
  ImGui::PopID();
  return changed;
}

Cvar* ui_draw_cvar_tree_node(EngineComponent* component, CvarTreeNode* node) {
  if (!node || (node->children.empty() && node->variables.empty()) || !node->visible) return nullptr;
  if (node->children.empty() &&
      std::all_of(node->variables.begin(), node->variables.end(), [](const Cvar* v) { return v->stale; }))
    return nullptr;

  const std::string label = node->caption.empty() ? node->name : fmt::format("{0} ({1})", node->name, node->caption);
  // The component's tree: one label column for all of its rows.
  if (TreeDepth == 0) LabelColumn = widest_label(node);
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec4 tint(node->color[0], node->color[1], node->color[2], node->color[3]);
  for (ImGuiCol colour : {ImGuiCol_Header, ImGuiCol_HeaderActive}) {
    ImVec4 base = style.Colors[colour];
    base.w *= style.Alpha;
    ImGui::PushStyleColor(colour, ui_color_with_hue(base, tint));
  }
  ImGuiTreeNodeFlags flags =
      ImGuiTreeNodeFlags_Framed | ImGuiTreeNodeFlags_FramePadding | ImGuiTreeNodeFlags_AllowItemOverlap;
  if (node->open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  const bool open = UI::TreeNodeEx(label.c_str(), flags);
  Cvar* result = nullptr;
  if (open) {
    ImGui::PushID(node->name.c_str());
    ImGui::BeginGroup();
    ++TreeDepth;
    for (CvarTreeNode* child : node->children) {
      if (Cvar* changed = ui_draw_cvar_tree_node(component, child)) result = changed;
    }
    for (Cvar* variable : node->variables) {
      if (variable->stale || !ui_handle_cvar_tree_node_cvar(component, node, variable)) continue;
      if (EngineComponent* owner = CvarTreeFindOwner(node)) owner->VariableChanged(variable);
      result = variable;
    }
    --TreeDepth;
    ImGui::PopID();
    ImGui::EndGroup();
    ImGui::TreePop();
  }
  ImGui::PopStyleColor(2);
  node->open = open;
  return result;
}

void ui_draw_node_configuration_editor() {
  ui_begin_editor_window("Node Configuration Editor");
  bool several_projects = false;
  const std::vector<ListedItem> items = listed_items(&several_projects);
  // Another list starts at its top: the offset a longer list was scrolled to would show a
  // short one as an empty window.
  if (items != ShownItems) {
    ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));
    ShownItems = items;
  }
  ImGui::BeginChild("NodeConfigurationEditor");

  EngineComponent* changed_component = nullptr;
  Cvar* changed = nullptr;
  const size_t count = std::min(items.size(), static_cast<size_t>(kInspectorMaxItems));
  ProjectContext* announced = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const ListedItem& item = items[i];
    ScopedCurrentProject scope(item.project);
    EngineComponent* component = CurrentRoot ? find_component_by_uuid(CurrentRoot, item.uuid) : nullptr;
    if (!component) continue;
    ImGui::PushID(item.project);
    ImGui::PushID(component->instance_id);
    if (several_projects && item.project != announced) {
      ImGui::TextColored(kPinnedColour, "Project: %s", item.project->name.c_str());
      announced = item.project;
    }
    // Tab moves among the values only: from the last value it comes round to the first
    // one, never into the tags or the name, where typed digits would rename the component.
    ImGui::PushAllowKeyboardFocus(false);
    draw_item_header(component, item.project);
    CvarTreeNode* node = component->GetVariablesNode();
    if (node && UI::InputText("Name", &component->name, ImGuiInputTextFlags_EnterReturnsTrue))
      component->GetResourceName();
    ImGui::PopAllowKeyboardFocus();
    if (node) {
      node->open = true;
      if (Cvar* result = ui_draw_cvar_tree_node(component, node)) {
        changed = result;
        changed_component = component;
      }
      node->name = component->name;
      const int category = component->type_index >= 0 && component->type_index < kComponentTypeCount
                               ? ComponentTypeRegistry[component->type_index].category
                               : 0;
      ImGui::ColorConvertHSVtoRGB(static_cast<float>(category) / 10.75f, 0.4f, 1.0f, node->color[0], node->color[1],
                                  node->color[2]);
      // The alpha takes the blue value, as the colour has always been saved.
      node->color[3] = node->color[2];
    }
    if (i + 1 < items.size()) ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }

  if (changed && ImGui::GetIO().KeyShift) propagate_change(items, changed_component, changed);
  ImGui::EndChild();
  ImGui::End();
}
