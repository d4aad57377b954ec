/*
 * Answers key questions from the toolkit's input state; the key tests first check that the code is
 * a valid index, and the Ctrl tests add the modifier rule to the plain press tests.
 */
#include "editor/ui_keys.h"

#include <imgui.h>

namespace {

// GLFW's unknown key is -1, which would index before the array; it simply reads as not pressed.
bool KeyInRange(int glfw_key) { return glfw_key >= 0 && glfw_key < IM_ARRAYSIZE(ImGuiIO::KeysDown); }

}  // namespace

bool ui_key_pressed(int glfw_key) { return KeyInRange(glfw_key) && ImGui::IsKeyPressed(glfw_key, true); }

bool ui_key_pressed_once(int glfw_key) { return KeyInRange(glfw_key) && ImGui::IsKeyPressed(glfw_key, false); }

bool ui_key_down(int glfw_key) { return KeyInRange(glfw_key) && ImGui::IsKeyDown(glfw_key); }

bool ui_ctrl_held() { return ImGui::GetIO().KeyCtrl; }

bool ui_shift_held() { return ImGui::GetIO().KeyShift; }

bool ui_alt_held() { return ImGui::GetIO().KeyAlt; }

bool ui_ctrl_key_pressed(int glfw_key) {
  const ImGuiIO& io = ImGui::GetIO();
  return io.KeyCtrl && !io.KeyShift && !io.KeyAlt && ui_key_pressed(glfw_key);
}

bool ui_ctrl_key_pressed_once(int glfw_key) {
  const ImGuiIO& io = ImGui::GetIO();
  return io.KeyCtrl && !io.KeyShift && !io.KeyAlt && ui_key_pressed_once(glfw_key);
}

bool ui_text_is_being_typed() { return ImGui::GetIO().WantTextInput; }
