#include "editor/properties/shader_editor.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "editor/editor_windows.h"
#include "editor/ui_items.h"
#include "engine/core/component_group.h"
#include "engine/core/cvar/cvar_tree.h"
#include "engine/core/engine_component.h"
#include "engine/core/project_context.h"

ShaderEditorState* ShaderEditor = nullptr;

namespace {

// Compares the text with its variable and writes it when it differs; a target that
// cannot be found any more is dropped.
void write_back(ShaderEditorState& state) {
  EngineComponent* component = CurrentRoot ? find_component_by_id(CurrentRoot, state.component_id) : nullptr;
  CvarTreeNode* node = component ? component->GetVariablesNode() : nullptr;
  Cvar* variable = node ? CvarTreeFindByUuid(state.variable_uuid, node) : nullptr;
  if (!variable) {
    state.component_id = 0;
    state.variable_uuid = 0;
    state.text = kShaderEditorPlaceholder;
    return;
  }
  if (variable->text == state.text) return;
  variable->text = state.text;
  if (EngineComponent* owner = CvarTreeFindOwner(node)) owner->VariableChanged(variable);
}

bool is_within(ImGuiWindow* window, ImGuiWindow* region) {
  for (; window; window = window->ParentWindow) {
    if (window == region) return true;
  }
  return false;
}

}  // namespace

void ui_draw_shader_editor(ShaderEditorState& state) {
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
  ui_begin_editor_window("Shader Editor", nullptr,
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoNavFocus);
  ImGui::BeginChild("##TextRenderer", ImVec2(0, 0), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar |
                        ImGuiWindowFlags_NoMove);
  // The text area is a child window of its own inside the region: the region counts
  // as focused while the keyboard is anywhere in it.
  state.active = is_within(GImGui->NavWindow, ImGui::GetCurrentWindow());
  const bool changed = ImGui::InputTextMultiline("##source", &state.text, ImVec2(-1.0f, -1.0f),
                                                 ImGuiInputTextFlags_AllowTabInput);
  if (UiItemRecorder* recorder = ui_item_recorder()) recorder->Record("##source");
  if (changed) state.countdown = kShaderEditorCountdown;

  // A running countdown only counts down; the comparison comes in the frame after it
  // ran out: 50 frames after the last edit, then every 51 frames.
  if (state.countdown > 0) {
    --state.countdown;
  } else if (state.variable_uuid != 0) {
    write_back(state);
    state.countdown = kShaderEditorCountdown;
  }
  ImGui::EndChild();
  ImGui::End();
}
