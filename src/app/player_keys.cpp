/*
 * Chains a GLFW key callback in front of the window's own and latches an ESC press in a flag until
 * the loop takes it.
 */
#include "app/player_keys.h"

#include <GLFW/glfw3.h>

namespace {

GLFWkeyfun ReplacedKeyCallback = nullptr;
// ESC went down since the loop last took a press.
bool EscapePressed = false;

void OnPlayerKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
  if (ReplacedKeyCallback) ReplacedKeyCallback(window, key, scancode, action, mods);
  if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) EscapePressed = true;
}

}  // namespace

// Needs an uninstall before the next install: otherwise OnPlayerKey is saved as the replaced
// callback and calls itself without end.
void player_keys_install(GLFWwindow* window) {
  EscapePressed = false;
  ReplacedKeyCallback = glfwSetKeyCallback(window, OnPlayerKey);
}

void player_keys_uninstall(GLFWwindow* window) {
  glfwSetKeyCallback(window, ReplacedKeyCallback);
  ReplacedKeyCallback = nullptr;
  EscapePressed = false;
}

bool player_escape_pressed() {
  const bool pressed = EscapePressed;
  // Taking clears the flag, so two taps between calls count once.
  EscapePressed = false;
  return pressed;
}
