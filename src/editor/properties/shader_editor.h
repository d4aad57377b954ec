#pragma once
// The "Shader Editor" window: edits the text of one text variable of a component and
// writes it back into the variable.
// - The inspector sets the target (component instance id, variable uuid, text) and a
//   countdown of 50. Each frame the window shows the text in a multi-line text area
//   (plain text, no syntax colours); an edit restarts the countdown at 50; when it runs
//   out (and every 51 frames after that) the text is compared with the variable, found
//   again by component id and variable uuid in the current project, and written, with
//   VariableChanged on the owner, only when it differs. A target that is gone is
//   cleared and the window shows kShaderEditorPlaceholder.
// - `active`: the text area held the keyboard in the last frame; while set, the editor
//   frame treats the keyboard as the toolkit's (Space does not pause).
// Main thread only; the state exists in editor mode only (created by uiSetup).
#include <cstdint>
#include <string>

inline constexpr const char* kShaderEditorPlaceholder = "<engine component and variable no assigned>";
inline constexpr int32_t kShaderEditorCountdown = 50;

struct ShaderEditorState {
  int32_t component_id = -1;
  uint64_t variable_uuid = 0;  // 0: no target
  int32_t countdown = 0;
  bool active = false;
  std::string text;
};

extern ShaderEditorState* ShaderEditor;

void ui_draw_shader_editor(ShaderEditorState& state);
